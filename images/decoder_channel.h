// What passes between the converter and the processes that decode its images: the
// request the converter sends the forking process (with the input's descriptor and the
// channel's far end beside it), and the frames that come back on that channel, each a
// type byte, a 32-bit little-endian length and that many bytes. Everything read from a
// channel came from a process that read a stranger's bytes, so it is checked as
// untrusted input: sizes bounded, fields in range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/image_library.h"
#include "convert/result.h"
#include "imaging/dither.h"
#include "posix/unique_fd.h"

namespace images {

enum class Task : std::uint8_t { identify = 1, load_fitted = 2 };

// A request as it is sent on the forking process's socket: fixed in size, so that one
// datagram holds it whole.
struct Request {
  Task task = Task::identify;
  std::uint8_t fit = 0;  // convert::Fit, for load_fitted
  std::int32_t width = 0, height = 0, orientation = 1;
  std::uint64_t decode_bytes = 0;
  char loader[64] = {};  // NUL-terminated
};

[[nodiscard]] Request request_of(Task task, const convert::ImageHeader& header, convert::Fit fit);

// A request with its two descriptors (the input, the channel's far end) as one datagram
// on a sequenced-packet socket; false when it did not go whole.
[[nodiscard]] bool send_request(int socket, const Request& request, int input, int channel);
// The next such request; false at the socket's end (`ended`) or on a malformed message
// (whose descriptors are closed).
[[nodiscard]] bool receive_request(int socket, Request& request, posix::UniqueFd& input,
                                   posix::UniqueFd& channel, bool& ended);
[[nodiscard]] convert::ImageHeader header_of(const Request& request);

enum class Frame : std::uint8_t {
  header = 'H',     // a header read (identify)
  image = 'I',      // the fitted image (load_fitted)
  failure = 'F',    // the input's failure, in the converter's words
  no_memory = 'M',  // an allocation failed at the memory limit (whatever happens next)
  ended = 'E',      // from the forking process, last: how the worker ended
};

// The most bytes a frame may hold: a fitted image (512 x 480 pixels of three floats)
// with room to spare.
inline constexpr std::uint32_t kMostFrameBytes = 4u << 20;

// How a worker ended, as the forking process saw it.
struct Ending {
  bool signalled = false;
  int code = 0;               // the exit status, or the signal
  std::uint64_t cpu_us = 0;   // CPU time it used, user and system
  std::uint64_t wall_us = 0;  // how long the task took, from its hand-over
};

// A task's wall-clock limit, as a multiple of its CPU limit: a worker that waits that
// long without ending its task (a decoder stuck on a lock, asleep) is killed, as one
// that uses up its CPU time is. Wide, so that a loaded machine never stops a fair decode.
inline constexpr int kWallPerCpuSecond = 10;

// Frames written whole; false when the channel is gone.
[[nodiscard]] bool send_header(int fd, const convert::ImageHeader& header);
[[nodiscard]] bool send_image(int fd, const imaging::LinearImage& image);
[[nodiscard]] bool send_failure(int fd, const convert::Failure& failure);
[[nodiscard]] bool send_ending(int fd, const Ending& ending);
// Safe in a signal handler or a failing allocator: a fixed frame, one write.
void send_no_memory(int fd);

// Everything that came back on a channel until its end.
struct Reply {
  std::optional<convert::ImageHeader> header;
  std::optional<imaging::LinearImage> image;
  std::optional<convert::Failure> failure;
  bool no_memory = false;
  std::optional<Ending> ending;
  bool malformed = false;  // a frame out of its bounds, or a second one of a kind
};

// Reads the channel to its end.
[[nodiscard]] Reply read_reply(int fd);

}  // namespace images
