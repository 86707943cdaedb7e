// A JPEG file's embedded ICC profile and its number of colour components, read from the
// markers before its first scan as the converter's image library reads them: libjpeg's
// marker syntax (fill bytes, stray bytes skipped to the next marker, RSTn and TEM without a
// length) and libvips 8.14's assembly of the APP2 "ICC_PROFILE" segments (numbered from 1
// in byte 12, up to 100 of them, each later one of a number replacing the earlier, joined
// in their numbers' order up to the first number missing; the count in byte 13 unread).
// Pure: reads only the bytes given, any of them, and holds at most 100 segments' bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace web {

struct JpegColour {
  int components = 0;                 // of the frame (1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK)
  std::vector<std::uint8_t> profile;  // the joined profile; empty when it has none
};

// None when the bytes are not a JPEG whose header libjpeg would read to its first scan
// (no SOI, a second SOI or frame, EOI or the end before a scan, a segment past the end).
std::optional<JpegColour> read_jpeg_colour(std::span<const std::uint8_t> file);

}  // namespace web
