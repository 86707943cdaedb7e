// Opening inputs without blocking on a FIFO, and the first look at their bytes.
#include "convert/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace convert {
namespace {

Failure system_failure(int error) { return Failure{Problem::system, std::strerror(error)}; }

// The whole of a pipe, or too_large past the bound.
Result<std::vector<std::uint8_t>> read_all(int fd) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 1 << 16> buffer{};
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

bool could_be_image(std::span<const std::uint8_t> head) {
  auto at = [&](std::size_t offset, std::string_view magic) {
    return head.size() >= offset + magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin() + static_cast<long>(offset),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  using namespace std::string_view_literals;
  // The signatures of the formats libvips and its modules read, as their own checks
  // test them; some are short on purpose (any "P1".."P7", any ISO media box).
  // clang-format off
  static constexpr std::array kStarts = {
      "\x89PNG"sv, "\xFF\xD8\xFF"sv, "GIF8"sv, "II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv,
      "BM"sv, "\xFF\x0A"sv, "\0\0\0\x0CJXL "sv, "\0\0\0\x0CjP  "sv, "\xFF\x4F\xFF\x51"sv,
      "%PDF"sv, "\x1F\x8B"sv, "SIMPLE"sv, "\x08\xF2\xA6\xB6"sv, "\xB6\xA6\xF2\x08"sv, "#?"sv,
      "\x76\x2F\x31\x01"sv, "8BPS"sv, "\0\0\x01\0"sv, "\0\0\x02\0"sv, "MATLAB"sv,
      "gimp xcf"sv, "DDS "sv, "\x59\xA6\x6A\x95"sv, "\x0A"sv, "qoif"sv, "FORM"sv,
      "\x01\xDA"sv, "IIN1"sv, "id=ImageMagick"sv, "/* XPM */"sv, "#define"sv, "\x8BJNG"sv,
      "\x8AMNG"sv, "\xAB\x01"sv, "\x80\x2A\x5F\xD7"sv, "SDPX"sv, "XPDS"sv};
  // clang-format on
  for (std::string_view magic : kStarts)
    if (at(0, magic)) return true;
  if (at(0, "RIFF") && at(8, "WEBP")) return true;
  if (at(4, "ftyp")) return true;    // HEIF, AVIF and the like
  if (at(128, "DICM")) return true;  // DICOM
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return true;
  if (at(0, "PF") || at(0, "Pf")) return true;  // float PNM
  // Text: SVG or any XML after white space and a byte-order mark, or a matrix's header
  // of numbers.
  std::size_t i = at(0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
    ++i;
  if (i < head.size() && (head[i] == '<' || (head[i] >= '0' && head[i] <= '9'))) return true;
  return false;
}

}  // namespace convert
