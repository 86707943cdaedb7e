// A PNG file's pixels as the converter's image library (libvips, through libpng) hands
// them to it, for the page and the module to make the converter's picture of a PNG
// themselves rather than through a browser, which applies gAMA and cHRM and premultiplies
// coverage. As libvips reads them: a palette expanded to RGB, grey of 1, 2 or 4 bits
// widened to 8 (0-max to 0-255), tRNS made a band of coverage, 16-bit samples kept, Adam7
// interlace undone; gAMA, cHRM and sRGB ignored, as libvips ignores them. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace web {

struct PngHeader {
  int width = 0, height = 0;
  bool sixteen = false;  // 16 bits a sample (the file's depth), else 8
};

// Where the rows go: begin once, then height rows, top first, each width pixels of RGBA
// (not premultiplied; coverage full where the file has none), 8-bit or 16-bit as the
// header says.
class PngSink {
 public:
  virtual ~PngSink() = default;
  virtual void begin(const PngHeader& header) = 0;
  virtual void row8(std::span<const std::uint8_t> rgba) = 0;
  virtual void row16(std::span<const std::uint16_t> rgba) = 0;
};

// Why a PNG was not read here.
enum class PngRefusal {
  kNotPng,     // not a PNG's signature
  kOwnColour,  // it has an ICC profile (iCCP) or EXIF (eXIf), which the library applies
  kTooLarge,   // more than `most_pixels`, or its rows did not fit in memory
  kDamaged,    // a chunk's length, CRC or order, the header or the image data are wrong
};
struct PngFailure {
  PngRefusal why;
  std::string text;
};

// Reads `file` into `sink`. Nothing reaches the sink unless the whole file reads: the
// image data is inflated and checked before the first row is handed on.
base::Result<base::Done, PngFailure> read_png(std::span<const std::uint8_t> file,
                                              std::uint64_t most_pixels, PngSink& sink);

}  // namespace web
