// DOS-like open, name resolution and the buffered byte stream.
#include "dos/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "dos/ascii.h"
#include "posix/directory.h"

namespace dos {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in a folder, in ascending byte order, listed once a run: a run over thousands
// of names whose case differs from the disk's reads each folder once, not once a name.
const std::vector<std::string>* sorted_listing(const std::string& directory) {
  static std::map<std::string, std::optional<std::vector<std::string>>> listings;
  auto [it, added] = listings.try_emplace(directory);
  if (added) {
    it->second = posix::list_directory(directory);
    if (it->second) std::sort(it->second->begin(), it->second->end());
  }
  return it->second ? &*it->second : nullptr;
}

// Entries of `directory` that stand for `component`: the exact name first when it
// exists, then those equal but for ASCII case, smallest by bytes first.
std::vector<std::string> candidates(const std::string& directory, std::string_view component) {
  std::vector<std::string> out;
  if (exists(directory + std::string(component))) out.emplace_back(component);
  if (component == "." || component == "..") return out;
  const std::vector<std::string>* names = sorted_listing(directory);
  if (names == nullptr) return out;
  for (const std::string& entry : *names) {
    if (entry != component && equal_ignoring_ascii_case(entry, component)) out.push_back(entry);
  }
  return out;
}

std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t next = name.find_first_of("/\\", pos);
    if (next == std::string_view::npos) next = name.size();
    if (next > pos) parts.push_back(name.substr(pos, next - pos));
    pos = next + 1;
  }
  return parts;
}

// A folder, by device and inode, and the index of the component looked for in it.
using Tried = std::tuple<dev_t, ino_t, std::size_t>;

// Depth first, the candidates of each component in their order (the exact name, then
// its case twins smallest by bytes), so that the first spelling under which the whole
// name exists is found, however deep the twin that holds it. A folder known not to hold
// the rest of the name from a given component on is never searched again: twins that
// are links to one folder cost one search, and a search costs at most a few listings for
// each folder that exists along the name's twins, never one for each spelling.
std::optional<std::string> search(const std::string& prefix,
                                  const std::vector<std::string_view>& parts, std::size_t index,
                                  bool trailing_separator, std::set<Tried>& failed) {
  if (index == parts.size()) {
    std::string path = prefix;
    if (trailing_separator && !path.empty() && path.back() != '/') path += '/';
    return exists(path.empty() ? "." : path) ? std::optional<std::string>(path) : std::nullopt;
  }
  struct stat folder {};
  if (::stat(prefix.empty() ? "." : prefix.c_str(), &folder) != 0) return std::nullopt;
  const Tried here{folder.st_dev, folder.st_ino, index};
  if (failed.contains(here)) return std::nullopt;
  for (const std::string& c : candidates(prefix, parts[index])) {
    const std::string next = prefix + c + (index + 1 < parts.size() ? "/" : "");
    if (std::optional<std::string> found =
            search(next, parts, index + 1, trailing_separator, failed))
      return found;
  }
  failed.insert(here);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_dos_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string as_given(name);
  if (exists(as_given)) return as_given;
  const bool absolute = name.front() == '/' || name.front() == '\\';
  const bool trailing = name.back() == '/' || name.back() == '\\';
  std::set<Tried> failed;
  return search(absolute ? "/" : "", split_components(name), 0, trailing, failed);
}

std::optional<posix::UniqueFd> open_read(std::string_view name) {
  std::optional<std::string> path = resolve_dos_name(name);
  if (!path) return std::nullopt;
  // The file's type first, without opening it for reading: opening a FIFO for reading
  // would release a writer waiting on it, and its data would be lost.
  const posix::UniqueFd where(::open(path->c_str(), O_PATH | O_CLOEXEC));
  if (!where.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(where.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Then that same file for reading, through its descriptor: nothing renamed in between
  // can put another file in its place.
  const std::string same_file = "/proc/self/fd/" + std::to_string(where.get());
  posix::UniqueFd fd(::open(same_file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (fd.valid()) return fd;
  // Without /proc: open the name again and make sure it is the file that was checked.
  fd = posix::UniqueFd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat again {};
  if (!fd.valid() || ::fstat(fd.get(), &again) != 0 || again.st_dev != st.st_dev ||
      again.st_ino != st.st_ino)
    return std::nullopt;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return std::nullopt;
  return fd;
}

FileStream::FileStream(posix::UniqueFd fd)
    : fd_(std::move(fd)), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

std::optional<FileStream> FileStream::open(std::string_view name) {
  std::optional<posix::UniqueFd> fd = open_read(name);
  if (!fd) return std::nullopt;
  return FileStream(std::move(*fd));
}

std::optional<std::size_t> FileStream::read_through(std::span<std::uint8_t> bytes) {
  std::size_t delivered = 0;
  while (delivered < bytes.size()) {
    if (start_ == end_) {
      if (at_end_ || !fd_.valid()) break;
      ssize_t n;
      do {
        n = ::read(fd_.get(), buffer_.get(), kBufferSize);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::nullopt;
      if (n == 0) {
        at_end_ = true;
        break;
      }
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t take = std::min(bytes.size() - delivered, end_ - start_);
    std::memcpy(bytes.data() + delivered, buffer_.get() + start_, take);
    start_ += take;
    delivered += take;
  }
  return delivered;
}

void FileStream::close() {
  fd_.reset();
  buffer_.reset();
  start_ = end_ = 0;
}

}  // namespace dos
