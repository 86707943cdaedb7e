// An input of the run: a regular file by name, or standard input ("-"), opened for
// reading and known by its device and inode, so that no output of the run can be it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/image_library.h"
#include "convert/result.h"
#include "posix/unique_fd.h"

namespace convert {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Standard input read from a pipe or terminal is held in memory, up to this much.
inline constexpr std::size_t kMaxPipedInput = std::size_t{256} << 20;

class Input {
 public:
  // "-" is standard input: a regular file behind it is read in place, a pipe is read
  // whole (up to kMaxPipedInput), a terminal is refused. Any other name must be a
  // regular file; a FIFO is refused without blocking.
  [[nodiscard]] static Result<Input> open(const std::string& name);
  // The bytes of standard input as read by an earlier open, shared.
  [[nodiscard]] static Input of_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  [[nodiscard]] std::uint64_t size() const { return size_; }
  // A file's identity; none for bytes held in memory.
  [[nodiscard]] const std::optional<FileIdentity>& identity() const { return identity_; }
  [[nodiscard]] const std::shared_ptr<const std::vector<std::uint8_t>>& held() const {
    return held_;
  }
  // Up to `count` bytes from the start.
  [[nodiscard]] Result<std::vector<std::uint8_t>> first_bytes(std::size_t count) const;
  [[nodiscard]] ImageSource image_source() const;

 private:
  posix::UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::optional<FileIdentity> identity_;
  std::shared_ptr<const std::vector<std::uint8_t>> held_;
};

}  // namespace convert
