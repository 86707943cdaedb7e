// Requests to the forking process (started by the converter, convert/image_library.cc):
// a datagram each on a sequenced-packet socket (whole or not at all, from any thread),
// with the input's descriptor (a memory file of the bytes, for standard input read from
// a pipe) and the worker's end of a stream socket for its reply.
#include "images/decoder_pool.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "images/decoder_channel.h"
#include "posix/fd_io.h"

namespace images {

struct DecoderPool::Answer {
  Reply reply;
  std::optional<convert::Failure> failed;  // when the worker's ending is the answer
};

namespace {

// The bytes as a memory file, read from its start.
posix::UniqueFd memory_file(std::span<const std::uint8_t> bytes) {
  posix::UniqueFd fd(::memfd_create("zirn-input", MFD_CLOEXEC));
  if (!fd.valid() || !posix::write_all(fd.get(), bytes)) return {};
  return fd;
}

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

}  // namespace

convert::Status DecoderPool::start(int socket) {
  socket_.reset(socket);
  if (!socket_.valid())
    return convert::Failure{convert::Problem::no_library,
                            std::string(convert::kDecoderFile) + " did not start"};
  return convert::Done{};
}

DecoderPool::Answer DecoderPool::ask(const convert::ImageSource& source, const Request& request) {
  Answer answer;
  const auto failed = [&answer](convert::Problem problem, std::string detail) {
    answer.failed = convert::Failure{problem, std::move(detail)};
    return std::move(answer);
  };
  posix::UniqueFd held;
  int input = source.fd;
  if (input < 0) {
    held = memory_file(source.bytes);
    if (!held.valid()) return failed(convert::Problem::system, std::strerror(errno));
    input = held.get();
  }
  std::array<int, 2> pair{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0)
    return failed(convert::Problem::system, std::strerror(errno));
  const posix::UniqueFd reading(pair[0]);
  posix::UniqueFd writing(pair[1]);
  {
    const std::lock_guard<std::mutex> lock(sending_);
    if (!send_request(socket_.get(), request, input, writing.get()))
      return failed(convert::Problem::no_library, "the decoding process has ended");
  }
  // Only the worker's copy of its end is left: its end (and the forking process's note
  // after it) ends the reply.
  writing.reset();
  answer.reply = read_reply(reading.get());
  const Reply& r = answer.reply;
  const bool clean = r.ending && !r.ending->signalled && r.ending->code == 0;
  if (!r.malformed && clean && (r.header || r.image)) return answer;
  if (r.no_memory)
    return failed(convert::Problem::too_large_to_decode,
                  "over " + std::to_string(settings_.max_memory) + " MiB");
  // SIGXCPU is the kernel's at the CPU limit. The worker's own count of this input's
  // seconds (the process's clock less where it stood when the input began) can be a few
  // milliseconds short when it comes, for a busy group of threads: the signal says it.
  // SIGKILL is the forking process's a second past the limit, or another's (the memory's).
  if (r.ending && r.ending->signalled &&
      (r.ending->code == SIGXCPU ||
       (r.ending->code == SIGKILL &&
        r.ending->cpu_us >= static_cast<std::uint64_t>(settings_.max_seconds) * 1000000)))
    return failed(convert::Problem::too_slow, std::to_string(settings_.max_seconds));
  // Killed at its wall-clock limit, waiting rather than working.
  const int wall = settings_.max_seconds * kWallPerCpuSecond;
  if (r.ending && r.ending->signalled && r.ending->code == SIGKILL &&
      r.ending->wall_us >= static_cast<std::uint64_t>(wall) * 1000000)
    return failed(convert::Problem::too_slow, std::to_string(wall));
  // The worker's own reason: the input's failure, or its sandbox not made.
  if (!r.malformed && r.failure && r.ending && !r.ending->signalled) return answer;
  // The forking process's, without an ending: no worker to be had for it.
  if (!r.malformed && r.failure && !r.ending && !r.header && !r.image) return answer;
  if (r.ending && r.ending->signalled && r.ending->code == SIGSYS)
    return failed(convert::Problem::crashed, "it made a system call its sandbox forbids");
  if (r.ending && r.ending->signalled)
    return failed(convert::Problem::crashed, signal_name(r.ending->code));
  if (!r.ending) return failed(convert::Problem::no_library, "the decoding process has ended");
  return failed(convert::Problem::crashed, "it broke its channel");
}

namespace {

convert::Failure broken_channel() { return {convert::Problem::crashed, "it broke its channel"}; }

}  // namespace

convert::Result<convert::ImageHeader> DecoderPool::identify(const convert::ImageSource& source) {
  Answer a = ask(source, request_of(Task::identify, {}, convert::Fit::contain));
  if (a.failed) return *a.failed;
  if (a.reply.header) return *a.reply.header;
  if (a.reply.failure) return *a.reply.failure;
  return broken_channel();
}

convert::Result<imaging::LinearImage> DecoderPool::load_fitted(const convert::ImageSource& source,
                                                               const convert::ImageHeader& header,
                                                               convert::Fit fit) {
  Answer a = ask(source, request_of(Task::load_fitted, header, fit));
  if (a.failed) return *a.failed;
  if (a.reply.image) return std::move(*a.reply.image);
  if (a.reply.failure) return *a.reply.failure;
  return broken_channel();
}

}  // namespace images
