// Whole writes and readiness waits on file descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace posix {

// Writes every byte, retrying after signals and short writes. False on a real error
// (the peer gone, the disk full): the caller decides what that means.
[[nodiscard]] bool write_all(int fd, std::span<const std::uint8_t> bytes);
[[nodiscard]] bool write_all(int fd, std::string_view text);

// Writes every byte it can, and drops what cannot be written: for output that has nobody
// left to read it when the write fails (a terminal hung up, standard error closed, a pipe
// whose reader went away). The caller has no error path for it, and needs none.
void write_best_effort(int fd, std::span<const std::uint8_t> bytes);
void write_best_effort(int fd, std::string_view text);

// Reads fd as bytes come, handing each piece to `take`, until `take` returns false, the
// deadline passes, or the input ends or fails. Signals do not cut it short.
void read_until(int fd, std::chrono::steady_clock::time_point deadline,
                const std::function<bool(std::string_view)>& take);

// Waits up to timeout_ms (negative: forever) for fd to become readable. False on a
// timeout, an error, or fd < 0.
[[nodiscard]] bool wait_readable(int fd, int timeout_ms);

}  // namespace posix
