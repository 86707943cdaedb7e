// Small helpers for whole writes and single-byte reads on file descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// Writes every byte, retrying after signals and short writes. False on a real error.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
bool write_all(int fd, std::string_view text);

// Waits up to timeout_ms (negative: forever) for fd to become readable.
bool wait_readable(int fd, int timeout_ms);

}  // namespace platform
