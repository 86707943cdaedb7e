// A JPEG's colour components and embedded profile (web/jpeg_profile.h).
#include "web/jpeg_profile.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace web {
namespace {

constexpr std::size_t kMostSegments = 100;  // libvips's MAX_APP2_SECTIONS
constexpr std::size_t kIccHeader = 14;      // "ICC_PROFILE\0", its number, the count

bool is_frame(std::uint8_t marker) {  // SOF0-SOF15 but DHT, JPG and DAC
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<JpegColour> read_jpeg_colour(std::span<const std::uint8_t> file) {
  if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  std::array<std::span<const std::uint8_t>, kMostSegments> segments{};
  int components = 0;
  std::size_t at = 2;
  for (;;) {
    // libjpeg's next_marker: bytes up to an 0xFF skipped, fill 0xFFs skipped, and an 0xFF
    // followed by 0 (stuffed data) not a marker.
    std::uint8_t marker = 0;
    while (marker == 0) {
      while (at < file.size() && file[at] != 0xFF) ++at;
      while (at < file.size() && file[at] == 0xFF) ++at;
      if (at >= file.size()) return std::nullopt;
      marker = file[at++];
    }
    if (marker == 0xDA) break;  // the first scan: the header is read
    if (marker == 0xD9 || marker == 0xD8) return std::nullopt;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
    if (file.size() - at < 2) return std::nullopt;
    const std::size_t length = (std::size_t{file[at]} << 8) | file[at + 1];
    if (length < 2 || file.size() - at < length) return std::nullopt;
    const std::span<const std::uint8_t> data = file.subspan(at + 2, length - 2);
    at += length;
    if (is_frame(marker)) {
      if (components != 0 || data.size() < 6) return std::nullopt;
      components = data[5];
      if (components == 0) return std::nullopt;
    } else if (marker == 0xE2 && data.size() > kIccHeader &&
               std::memcmp(data.data(), "ICC_PROFILE", 11) == 0) {
      const std::size_t number = data[12];
      if (number >= 1 && number <= kMostSegments) segments[number - 1] = data.subspan(kIccHeader);
    }
  }
  if (components == 0) return std::nullopt;
  JpegColour colour{components, {}};
  for (const std::span<const std::uint8_t> s : segments) {
    if (s.empty()) break;
    colour.profile.insert(colour.profile.end(), s.begin(), s.end());
  }
  return colour;
}

}  // namespace web
