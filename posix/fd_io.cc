// Whole writes, readiness waits and directory listings.
#include "posix/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "posix/directory.h"

namespace posix {

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking descriptor is full: wait for room, at most 100 ms. The next write shows the
      // outcome, so poll's result is ignored.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    // After a short write, say 4 of 10 bytes, the next call offers 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void write_best_effort(int fd, std::span<const std::uint8_t> bytes) { (void)write_all(fd, bytes); }

void write_best_effort(int fd, std::string_view text) { (void)write_all(fd, text); }

void read_until(int fd, std::chrono::steady_clock::time_point deadline,
                const std::function<bool(std::string_view)>& take) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // A negative timeout would make poll wait forever; under 1 ms left rounds to 0 and also ends
    // here.
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Readiness is only a hint: with nothing to read, wait again for the time left.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    // The view points into buf, so take must copy what it wants to keep.
    if (!take(std::string_view(buf, static_cast<std::size_t>(n)))) return;
  }
}

bool write_all(int fd, std::string_view text) {
  return write_all(fd, std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool wait_readable(int fd, int timeout_ms) {
  // poll skips a negative descriptor and would sleep out the whole timeout.
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  // opendir fails on an empty path, so that means the current directory here.
  UniqueDir dir(::opendir(path.empty() ? "." : path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) names.emplace_back(e->d_name);
  return names;
}

}  // namespace posix
