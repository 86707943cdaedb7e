// Reads at an offset (pread), so that the library's reads and ours never move a shared
// position.
#include "images/input_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "picture/signature.h"

namespace images {

// The signal handlers hold this object's address, so it must outlive every read made through
// get(). The size is taken once, here.
WatchedSource::WatchedSource(const ImageSource& input) : input_(input) {
  if (input.fd >= 0) {
    struct stat info {};
    // If the size cannot be had it counts as 0. Descriptor reads still work, since they do not
    // consult it, but a seek to any offset above 0 then marks the end as reached.
    size_ = ::fstat(input.fd, &info) == 0 ? static_cast<gint64>(info.st_size) : 0;
  } else {
    size_ = static_cast<gint64>(input.bytes.size());
  }
  source_.reset(vips_source_custom_new());
  g_signal_connect(source_.get(), "read", G_CALLBACK(&WatchedSource::on_read), this);
  g_signal_connect(source_.get(), "seek", G_CALLBACK(&WatchedSource::on_seek), this);
}

gint64 WatchedSource::on_seek(VipsSourceCustom*, gint64 offset, int whence, WatchedSource* self) {
  // With 100 bytes, SEEK_END and -8 give 92.
  const gint64 to = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? self->position_ + offset
                                         : self->size_ + offset;
  // A refused seek leaves the position and the end mark as they were.
  if (to < 0) return -1;
  // Looking past the end (for a part the input should hold but does not) is as good a
  // sign of truncation as a read that finds nothing more.
  if (to > self->size_) self->reached_end_ = true;
  self->position_ = to;
  return to;
}

gint64 WatchedSource::read(void* buffer, gint64 length) {
  gint64 n = 0;
  if (input_.fd >= 0) {
    ssize_t got = 0;
    do {
      got = ::pread(input_.fd, buffer, static_cast<std::size_t>(length), position_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    // Past the end of memory n stays 0, as pread gives for a file, so both kinds of input report
    // their end alike.
    n = got;
  } else if (position_ < size_) {
    n = std::min(length, size_ - position_);
    std::memcpy(buffer, input_.bytes.data() + position_, static_cast<std::size_t>(n));
  }
  // A short read does not set the mark; the next one, finding nothing, does. A request for 0 bytes
  // proves nothing.
  if (n == 0 && length > 0) reached_end_ = true;
  position_ += n;
  return n;
}

std::vector<std::uint8_t> bytes_at(const ImageSource& source, std::uint64_t offset,
                                   std::size_t count) {
  if (source.fd < 0) {
    if (offset >= source.bytes.size()) return {};
    // Clamped by subtraction, so a huge count cannot overflow: of 10 bytes, offset 8 and count 5
    // give 2.
    const std::size_t n = std::min<std::size_t>(count, source.bytes.size() - offset);
    return {source.bytes.begin() + static_cast<long>(offset),
            source.bytes.begin() + static_cast<long>(offset + n)};
  }
  std::vector<std::uint8_t> bytes(count);
  const ssize_t n = ::pread(source.fd, bytes.data(), count, static_cast<off_t>(offset));
  // A failed read and one past the end both give an empty vector.
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

std::uint64_t size_of(const ImageSource& source) {
  if (source.fd < 0) return source.bytes.size();
  struct stat info {};
  return ::fstat(source.fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::vector<std::uint8_t> whole_input(const ImageSource& source) {
  return bytes_at(source, 0, static_cast<std::size_t>(size_of(source)));
}

std::vector<std::uint8_t> first_bytes(const ImageSource& source) {
  return bytes_at(source, 0, picture::kSignatureBytes);
}

}  // namespace images
