// PNG encodings of frames. Indexed images use a 4-bit palette of the eight colours.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "picture/frame.h"
#include "picture/scale.h"

namespace picture {

// A PNG file's bytes, or why it could not be made (libdeflate's want of memory, an image
// of no pixels).
using Png = base::Result<std::string, base::Reason>;

// How a PNG is made. `level` is libdeflate's, 1 (fastest) to 12 (smallest); one outside
// that range is taken as the nearest end. A file keeps kFileLevel. A terminal gets
// kTerminalLevel: on the benchmarks' mix (bench/png_levels.cc) level 3 makes a picture
// shown twice its size 20% faster than 6 for 0.9% more bytes, the least time over a
// 10 Mbit/s link; at 1x it is within 0.2% of the fewest bytes, 20% faster. Level 1 is
// faster still but 17% larger at 2x.
inline constexpr int kFileLevel = 6;
inline constexpr int kTerminalLevel = 3;
struct PngOptions {
  int level = kFileLevel;
};

[[nodiscard]] Png encode_png(const ScaledImage& image, PngOptions options = {});
// The frame at an integer scale factor (1 or more), without scaling it first.
[[nodiscard]] Png encode_png(const Frame& frame, int factor, PngOptions options = {});

}  // namespace picture

namespace picture {

// The frame as a PNG of width x height: indexed and exact when that is an integer scale
// of the frame, RGB when it had to shrink smoothly.
[[nodiscard]] Png encode_png_sized(const Frame& frame, int width, int height,
                                   PngOptions options = {});

// Takes bytes in order as they are made.
using ByteOut = std::function<void(std::string_view)>;

// Makes a PNG's zlib stream some other way than libdeflate's one call: the terminal's
// compresses strips of the rows on several threads and hands each on as soon as it and
// every strip before it are done (terminal/strip_deflater.h). This library has neither
// threads nor zlib, and keeps libdeflate's whole-buffer way for files and the web.
class RowDeflater {
 public:
  virtual ~RowDeflater() = default;
  // The zlib stream (RFC 1950) of `rows`, handed to `out` in order in pieces of any size;
  // or why it could not be made, having perhaps handed some. `rows` stays as it is until
  // this returns. Its bytes depend on `rows` alone: the same rows, the same stream.
  [[nodiscard]] virtual base::Result<base::Done, base::Reason> deflate(
      std::span<const std::uint8_t> rows, const ByteOut& out) = 0;
};

// The PNG of encode_png_sized's pixels, its rows deflated by `deflater`, its bytes handed
// to `out` in order as they are made: the header first, then an IDAT chunk for each
// piece of the stream, then the end. A failure, having handed nothing, for an image of no
// pixels; the deflater's, having perhaps handed some.
[[nodiscard]] base::Result<base::Done, base::Reason> encode_png_streamed(const Frame& frame,
                                                                         int width, int height,
                                                                         RowDeflater& deflater,
                                                                         const ByteOut& out);

class RowMemory;

// The same, its rows made in `memory`'s (the bytes out are the same whatever it held).
[[nodiscard]] base::Result<base::Done, base::Reason> encode_png_streamed(const Frame& frame,
                                                                         int width, int height,
                                                                         RowDeflater& deflater,
                                                                         const ByteOut& out,
                                                                         RowMemory& memory);

// Memory for a streamed PNG's filtered rows, kept by the caller from picture to picture:
// a picture's rows then need no fresh memory (154 KB at 640 x 480, 616 KB at twice that),
// zeroed and its pages faulted in one by one, before the first byte can go. What it
// holds between pictures is no picture's.
class RowMemory {
 private:
  friend base::Result<base::Done, base::Reason> encode_png_streamed(const Frame&, int, int,
                                                                    RowDeflater&, const ByteOut&,
                                                                    RowMemory&);
  std::vector<std::uint8_t> bytes_;
};

}  // namespace picture
