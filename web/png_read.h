// A PNG file's pixels as the converter's image library (libvips, through libpng) hands
// them to it, for the page and the module to make the converter's picture of a PNG
// themselves rather than through a browser, which applies gAMA and cHRM and premultiplies
// coverage. As libvips reads them: a palette expanded to RGB, grey of 1, 2 or 4 bits
// widened to 8 (0-max to 0-255), tRNS made a band of coverage, 16-bit samples kept, Adam7
// interlace undone; gAMA, cHRM and sRGB ignored, as libvips ignores them; an ICC profile
// (iCCP) inflated and handed on, for the sink to apply. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace web {

struct PngHeader {
  int width = 0, height = 0;
  bool sixteen = false;   // 16 bits a sample (the file's depth), else 8
  bool grey = false;      // grey in the file (the rows have it in R, G and B)
  bool coverage = false;  // the file gives coverage (an alpha channel, or tRNS)
  // The embedded ICC profile's bytes; empty when there is none (or libpng would drop it:
  // out of place, after sRGB, or not inflating).
  std::vector<std::uint8_t> profile;
};

// Where the rows go: begin once, then height rows, top first, each width pixels of RGBA
// (not premultiplied; coverage full where the file has none), 8-bit or 16-bit as the
// header says. A begin that returns false refuses the image (kOwnColour: its profile is
// not one the sink applies) and no row comes.
class PngSink {
 public:
  virtual ~PngSink() = default;
  [[nodiscard]] virtual bool begin(const PngHeader& header) = 0;
  virtual void row8(std::span<const std::uint8_t> rgba) = 0;
  virtual void row16(std::span<const std::uint16_t> rgba) = 0;
};

// Why a PNG was not read here.
enum class PngRefusal {
  kNotPng,     // not a PNG's signature
  kOwnColour,  // it has EXIF (eXIf), which the library applies, or a profile the sink refused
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
