// The signatures of the image formats a picture-sized file might really be.
#include "picture/signature.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace picture {
namespace {

// Whether `magic` stands in `head` at `offset`.
bool has_at(std::span<const std::uint8_t> head, std::size_t offset, std::string_view magic) {
  return head.size() >= offset + magic.size() &&
         std::equal(magic.begin(), magic.end(), head.begin() + static_cast<long>(offset),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace

bool could_be_image(std::span<const std::uint8_t> head) {
  auto at = [head](std::size_t offset, std::string_view magic) {
    return has_at(head, offset, magic);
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

bool is_other_image(std::span<const std::uint8_t> head) {
  auto at = [head](std::size_t offset, std::string_view magic) {
    return has_at(head, offset, magic);
  };
  using namespace std::string_view_literals;
  // clang-format off
  static constexpr std::array kStarts = {
      "\x89PNG\r\n\x1A\n"sv, "\xFF\xD8\xFF"sv, "GIF87a"sv, "GIF89a"sv, "II*\0"sv, "MM\0*"sv,
      "II+\0"sv, "MM\0+"sv, "\0\0\0\x0CJXL "sv, "\0\0\0\x0CjP  "sv,
      "\x53\x80\xF6\x34"sv, "#?RADIANCE"sv, "#?RGBE"sv, "\x76\x2F\x31\x01"sv, "8BPS"sv,
      "qoif"sv, "gimp xcf"sv, "%PDF-"sv, "%!PS"sv, "<?xml"sv, "<svg"sv};
  // clang-format on
  for (std::string_view magic : kStarts)
    if (at(0, magic)) return true;
  return (at(0, "RIFF") && at(8, "WEBP")) || at(4, "ftyp");
}

}  // namespace picture
