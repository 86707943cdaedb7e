// DOS-like file services on this host: opening a name for reading the way the DOS open
// did (regular files only, names matched without regard to ASCII case, '\' as a directory
// separator), and a buffered sequential byte stream over the open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "posix/unique_fd.h"

namespace dos {

// Finds the host path a DOS name stands for. The name as given is tried first; when it
// does not exist, each component ('/' or '\' separated) is matched in its directory
// without regard to the case of ASCII letters, candidates in ascending byte order.
// Returns nullopt when nothing matches.
[[nodiscard]] std::optional<std::string> resolve_dos_name(std::string_view name);

// Opens a name for reading. Only regular files open; the open never blocks (a FIFO or a
// device is refused, not waited on) and never makes a terminal the controlling one.
[[nodiscard]] std::optional<posix::UniqueFd> open_read(std::string_view name);

// A sequential reader with its own buffer, released by close().
class FileStream {
 public:
  [[nodiscard]] static std::optional<FileStream> open(std::string_view name);

  // Reads up to bytes.size() bytes; returns how many were delivered (0 at end of file),
  // or nullopt when the system reports a read error. Inline when the buffer holds them
  // all: the viewer reads a picture 64 bytes at a time, 1,440 reads a picture.
  [[nodiscard]] std::optional<std::size_t> read(std::span<std::uint8_t> bytes) {
    if (bytes.empty() || end_ - start_ < bytes.size()) return read_through(bytes);
    std::memcpy(bytes.data(), buffer_.get() + start_, bytes.size());
    start_ += bytes.size();
    return bytes.size();
  }
  void close();
  [[nodiscard]] bool is_open() const { return fd_.valid(); }

 private:
  explicit FileStream(posix::UniqueFd fd);
  // read() when the buffer runs short: what it holds, then the file's next bytes.
  [[nodiscard]] std::optional<std::size_t> read_through(std::span<std::uint8_t> bytes);

  // A whole picture file (92,160 bytes) in one read: the viewer reads its rows 64 bytes
  // at a time, and 4 KiB at a time took 23 reads, a tenth of the time from the key to the
  // picture's first byte.
  static constexpr std::size_t kBufferSize = 96 * 1024;
  posix::UniqueFd fd_;
  // Not zeroed: only bytes read into it are ever read from it.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

}  // namespace dos
