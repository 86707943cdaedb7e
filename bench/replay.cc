// The ideal viewer of zirn_compare: zirn's own output written back to the terminal picture
// by picture, each at once when its key comes, with nothing to read, render or encode; a
// program of its own, so that it starts as fast as any small viewer. Its output is the
// file's bytes exactly, written 16 KiB at a time as zirn writes them: after each device
// attributes query before the first picture it waits for the answer, after each picture
// (the harness's way of finding them: the last kitty chunk, or a sixel sequence) for a
// key, one read of input each, the input raw.
//   zirn_replay OUTPUT kitty|sixel
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Where the writes end: after each query, after each picture, and at the end.
std::vector<std::size_t> cuts_of(std::string_view out, bool kitty) {
  std::vector<std::size_t> cuts;
  const std::string_view start_marker = kitty ? "m=0;" : "\x1bP;1q";
  const std::size_t first = out.find(start_marker);
  for (std::size_t at = out.find("\x1b[c"); at != std::string::npos && at < first;
       at = out.find("\x1b[c", at + 3))
    cuts.push_back(at + 3);
  for (std::size_t at = cuts.empty() ? 0 : cuts.back();;) {
    const std::size_t s = out.find(start_marker, at);
    const std::size_t e = s == std::string::npos ? s : out.find("\x1b\\", s);
    if (e == std::string::npos) break;
    at = e + 2;
    cuts.push_back(at);
  }
  cuts.push_back(out.size());
  return cuts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // Mapped, not read: reading megabytes into fresh memory before the first byte would
  // cost the ideal viewer more at its start than zirn pays.
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  if (mapped == MAP_FAILED) return 1;
  const std::string_view out(static_cast<const char*>(mapped), size);
  termios mode{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &mode) == 0;
  if (terminal) {
    termios raw = mode;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::size_t from = 0;
  const std::vector<std::size_t> cuts = cuts_of(out, std::string(argv[2]) == "kitty");
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    for (std::size_t at = from; at < cuts[i];) {
      const ssize_t n =
          ::write(STDOUT_FILENO, out.data() + at, std::min<std::size_t>(16384, cuts[i] - at));
      if (n <= 0) return 1;
      at += static_cast<std::size_t>(n);
    }
    from = cuts[i];
    if (i + 1 == cuts.size()) break;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    char input[256];
    if (::poll(&ready, 1, 10000) <= 0 || ::read(STDIN_FILENO, input, sizeof input) <= 0) return 1;
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  return 0;
}
