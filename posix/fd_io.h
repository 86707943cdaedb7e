// Whole writes and readiness waits on file descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace posix {

// Writes every byte, retrying after signals and short writes. False on a real error
// (the peer gone, the disk full): the caller decides what that means.
[[nodiscard]] bool write_all(int fd, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool write_all(int fd, std::string_view text);

// Waits up to timeout_ms (negative: forever) for fd to become readable. False on a
// timeout, an error, or fd < 0.
[[nodiscard]] bool wait_readable(int fd, int timeout_ms);

}  // namespace posix
