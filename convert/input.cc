// Opening inputs without blocking on a FIFO, and the first look at their bytes.
#include "convert/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace convert {
namespace {

Failure system_failure(int error) { return Failure{Problem::system, std::strerror(error)}; }

// The whole of a pipe, or too_large past the bound.
Result<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 1 << 16> buffer{};
  // Room for the most it may hold, reserved once: pages untouched take no memory, and
  // the bytes are never copied as they grow (doubling would hold twice the bound).
  bytes.reserve(kMaxPipedInput + buffer.size());
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxPipedInput)
      return Failure{Problem::too_large, "more than 256 MiB on standard input"};
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
}

}  // namespace

Result<Input> Input::open(const std::string& name) {
  Input in;
  struct stat info {};
  if (name == "-") {
    if (::fstat(STDIN_FILENO, &info) != 0) return system_failure(errno);
    if (S_ISREG(info.st_mode)) {
      in.fd_.reset(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
      if (!in.fd_.valid()) return system_failure(errno);
    } else if (::isatty(STDIN_FILENO) == 1) {
      return Failure{Problem::refused, "will not read a picture from a terminal"};
    } else {
      Result<std::vector<std::uint8_t>> bytes = read_all(STDIN_FILENO);
      if (!bytes) return bytes.failure();
      in.size_ = bytes->size();
      in.held_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
      return in;
    }
  } else {
    // Non-blocking, so that a FIFO given by mistake does not hang the run.
    in.fd_.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!in.fd_.valid()) return system_failure(errno);
    if (::fstat(in.fd_.get(), &info) != 0) return system_failure(errno);
    if (S_ISDIR(info.st_mode)) return system_failure(EISDIR);
    if (!S_ISREG(info.st_mode)) return Failure{Problem::not_regular, ""};
  }
  in.size_ = static_cast<std::uint64_t>(info.st_size);
  in.identity_ = FileIdentity{info.st_dev, info.st_ino};
  return in;
}

Input Input::of_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  Input in;
  in.size_ = bytes->size();
  in.held_ = std::move(bytes);
  return in;
}

Result<std::vector<std::uint8_t>> Input::first_bytes(std::size_t count) const {
  if (held_) {
    const std::size_t n = std::min(count, held_->size());
    return std::vector<std::uint8_t>(held_->begin(), held_->begin() + static_cast<long>(n));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure(errno);
    if (n == 0) break;  // the file shrank since it was opened: what is there
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

ImageSource Input::image_source() const {
  ImageSource s;
  if (held_)
    s.bytes = std::span<const std::uint8_t>(held_->data(), held_->size());
  else
    s.fd = fd_.get();
  return s;
}

}  // namespace convert
