// An input's bytes, from its descriptor or from memory: read where they are, and read
// by the library through a source of ours that sees every read.
#pragma once

#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "images/image_in.h"
#include "images/vips_library.h"

namespace images {

// An input as the library reads it, through a source of our own that sees every read,
// so that a decode that fails after the reads reached the input's end is known to be
// truncated, not damaged.
class WatchedSource {
 public:
  explicit WatchedSource(const ImageSource& input);
  WatchedSource(const WatchedSource&) = delete;
  WatchedSource& operator=(const WatchedSource&) = delete;
  [[nodiscard]] VipsSource* get() const { return VIPS_SOURCE(source_.get()); }
  [[nodiscard]] bool reached_end() const { return reached_end_; }

 private:
  static gint64 on_read(VipsSourceCustom*, void* buffer, gint64 length, WatchedSource* self) {
    return self->read(buffer, length);
  }
  static gint64 on_seek(VipsSourceCustom*, gint64 offset, int whence, WatchedSource* self);
  gint64 read(void* buffer, gint64 length);

  ImageSource input_;
  gint64 size_ = 0, position_ = 0;
  bool reached_end_ = false;
  std::unique_ptr<VipsSourceCustom, Unref> source_;
};

// Bytes `count` at `offset` of the input (fewer where it ends).
[[nodiscard]] std::vector<std::uint8_t> bytes_at(const ImageSource& source, std::uint64_t offset,
                                                 std::size_t count);
[[nodiscard]] std::uint64_t size_of(const ImageSource& source);
// The whole input in memory, for the loaders that read no source of ours (ImageMagick's,
// the untrusted ones): they would open a file by its name, and a worker opens none.
[[nodiscard]] std::vector<std::uint8_t> whole_input(const ImageSource& source);
// The first bytes, where formats keep their signatures.
[[nodiscard]] std::vector<std::uint8_t> first_bytes(const ImageSource& source);

}  // namespace images
