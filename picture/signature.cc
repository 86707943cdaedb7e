// The signatures of the image formats a picture-sized file might really be.
#include "picture/signature.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace picture {
namespace {

// Whether `magic` stands in `head` at `offset`.
bool has_at(std::span<const std::uint8_t> head, std::size_t offset, std::string_view magic) {
  return head.size() >= offset + magic.size() &&
         std::equal(magic.begin(), magic.end(), head.begin() + static_cast<long>(offset),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// The first characters of a text, as ASCII, read in one encoding: UTF-8 (after its
// byte-order mark, if any) or UTF-16 in either byte order (after its mark, if any; XML may
// be written so without one). A unit beyond ASCII ends it: every start looked for is ASCII.
enum class Encoding { bytes, utf16_little, utf16_big };

std::string text_start(std::span<const std::uint8_t> head, Encoding encoding) {
  std::size_t i = 0;
  if (encoding == Encoding::bytes) {
    if (has_at(head, 0, "\xEF\xBB\xBF")) i = 3;
  } else if (has_at(head, 0, encoding == Encoding::utf16_little ? "\xFF\xFE" : "\xFE\xFF")) {
    i = 2;
  }
  std::string text;
  const std::size_t unit = encoding == Encoding::bytes ? 1 : 2;
  for (; i + unit <= head.size(); i += unit) {
    const std::uint8_t low = encoding == Encoding::utf16_big ? head[i + 1] : head[i];
    const std::uint8_t high =
        unit == 1 ? 0 : (encoding == Encoding::utf16_big ? head[i] : head[i + 1]);
    if (high != 0 || low == 0 || low >= 0x80) break;
    text += static_cast<char>(low);
  }
  return text;
}

// The text after white space: where a text's first sign stands.
std::string_view after_space(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Whether `text` begins with `start`, in any case of ASCII letters.
bool begins_without_case(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != start[i]) return false;
  }
  return true;
}

// Whether bytes that start this way are an XML document, such as an SVG, in any of the
// encodings an XML reader takes: after white space, an XML declaration, a comment, a
// document type or an <svg> element. A picture begins so once in billions (five or more
// bytes in a row); one that merely has a '<' among its first bytes does not.
bool begins_as_markup(std::span<const std::uint8_t> head) {
  for (const Encoding e : {Encoding::bytes, Encoding::utf16_little, Encoding::utf16_big}) {
    const std::string text = text_start(head, e);
    const std::string_view sign = after_space(text);
    for (std::string_view start : {"<?xml", "<svg", "<!--", "<!doctype"})
      if (begins_without_case(sign, start)) return true;
  }
  return false;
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
  // Everything surely another format's is; so is any text whose first sign, after white
  // space and a byte-order mark, opens markup (ImageMagick's drawing languages too) or a
  // matrix's header of numbers.
  if (is_other_image(head)) return true;
  const std::string text = text_start(head, Encoding::bytes);
  const std::string_view sign = after_space(text);
  return !sign.empty() && (sign[0] == '<' || (sign[0] >= '0' && sign[0] <= '9'));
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
      "qoif"sv, "gimp xcf"sv, "%PDF-"sv, "%!PS"sv, "\x1F\x8B\x08"sv};
  // clang-format on
  // gzip's (with its one method, deflate) stands for SVG's compressed form, .svgz.
  for (std::string_view magic : kStarts)
    if (at(0, magic)) return true;
  return (at(0, "RIFF") && at(8, "WEBP")) || at(4, "ftyp") || begins_as_markup(head);
}

}  // namespace picture
