// By the reads a loader made, by what a format says its length is, by a drawing's markup
// (and a compressed one's gzip stream), and by the formats' signatures.
#include "images/why_failed.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "images/input_bytes.h"
#include "images/svg_end.h"
#include "images/vips_library.h"

namespace images {
namespace {

// Whether an input that a loader read whole before it failed ends before its format says
// it should: a GIF without its trailer byte (0x3B), a WebP shorter than its RIFF header's
// length (little-endian, at byte 4, counting from byte 8). Loaders that read as they go
// tell this by their reads reaching the end instead.
bool ends_early(const ImageSource& source, const std::string& loader) {
  const std::uint64_t size = size_of(source);
  if (size == 0) return false;
  if (loader.starts_with("gifload")) {
    const std::vector<std::uint8_t> last = bytes_at(source, size - 1, 1);
    return last.size() == 1 && last[0] != 0x3B;
  }
  if (loader.starts_with("webpload")) {
    const std::vector<std::uint8_t> riff = bytes_at(source, 4, 4);
    if (riff.size() < 4) return true;
    std::uint64_t length = 0;
    for (std::size_t i = 4; i-- > 0;) length = length << 8 | riff[i];
    return size < length + 8;
  }
  return false;
}

// Whether a drawing ends early: its markup before the end of its root element, or a
// compressed one's (SVGZ, gzip's signature) gzip stream before its own end. A stream that
// is wrong (data that does not inflate, a check that does not match) is damaged, however
// far it goes.
bool drawing_ends_early(const ImageSource& source) {
  constexpr std::size_t kPiece = 64 * 1024;
  const std::vector<std::uint8_t> head = bytes_at(source, 0, 2);
  const bool compressed = head.size() == 2 && head[0] == 0x1F && head[1] == 0x8B;
  RootEnd markup;
  GzipRootEnd gzip;
  const auto done = [&] { return compressed ? gzip.whole() || gzip.wrong() : markup.closed(); };
  const std::uint64_t size = size_of(source);
  for (std::uint64_t at = 0; at < size && !done(); at += kPiece) {
    const std::vector<std::uint8_t> piece = bytes_at(source, at, kPiece);
    if (piece.empty()) break;
    if (compressed)
      gzip.feed(piece);
    else
      markup.feed(piece);
  }
  if (!compressed) return !markup.closed();
  return !gzip.wrong() && !(gzip.whole() && gzip.closed());
}

// A format known by its first bytes: its name, and whether a loader the run may not
// reach by default reads it.
struct KnownFormat {
  std::string_view name;
  bool untrusted;
};

std::optional<KnownFormat> known_format(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  struct Signature {
    std::size_t offset;
    std::string_view magic;
    KnownFormat format;
  };
  // clang-format off
  static constexpr std::array kSignatures = {
      Signature{0, "\x89PNG"sv, {"PNG", false}}, Signature{0, "\xFF\xD8\xFF"sv, {"JPEG", false}},
      Signature{0, "GIF8"sv, {"GIF", false}}, Signature{0, "II*\0"sv, {"TIFF", false}},
      Signature{0, "MM\0*"sv, {"TIFF", false}}, Signature{8, "WEBP"sv, {"WebP", false}},
      Signature{4, "ftyp"sv, {"HEIF", false}}, Signature{0, "\xFF\x0A"sv, {"JPEG XL", false}},
      Signature{0, "\0\0\0\x0CJXL "sv, {"JPEG XL", false}},
      Signature{0, "%PDF"sv, {"PDF", true}}, Signature{0, "8BPS"sv, {"PSD", true}},
      Signature{0, "BM"sv, {"BMP", true}}, Signature{0, "#?"sv, {"Radiance", true}},
      Signature{0, "\x76\x2F\x31\x01"sv, {"OpenEXR", true}},
      Signature{0, "\0\0\0\x0CjP  "sv, {"JPEG 2000", true}},
      Signature{0, "\xFF\x4F\xFF\x51"sv, {"JPEG 2000", true}},
      Signature{0, "SIMPLE"sv, {"FITS", true}}, Signature{0, "MATLAB"sv, {"Matlab", true}},
      Signature{0, "gimp xcf"sv, {"XCF", true}}, Signature{0, "\0\0\x01\0"sv, {"ICO", true}},
      Signature{0, "qoif"sv, {"QOI", true}}, Signature{0, "DDS "sv, {"DDS", true}}};
  // clang-format on
  for (const Signature& s : kSignatures)
    if (head.size() >= s.offset + s.magic.size() &&
        std::equal(s.magic.begin(), s.magic.end(), head.begin() + static_cast<long>(s.offset),
                   [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; }))
      return s.format;
  return std::nullopt;
}

// Whether an input ends before the header a signature promises: within its first 32
// bytes, or (for a TIFF) before its first directory, whose offset stands at byte 4 in
// the byte order bytes 0-1 name ("II" little-endian, "MM" big).
bool ends_before_its_header(const ImageSource& source) {
  const std::uint64_t size = size_of(source);
  if (size <= 32) return true;
  const std::vector<std::uint8_t> head = bytes_at(source, 0, 8);
  if (head.size() < 8 || head[2] + head[3] != 42) return false;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) offset = offset << 8 | head[head[0] == 'I' ? 7 - i : 4 + i];
  return offset + 2 > size;
}

// Whether an input whose decode failed ends early. The SVG loader reads every byte before
// it parses any, so its reads always reach the end: its markup (and a compressed one's
// gzip stream) says instead.
bool failed_early(const Opened& opened, const ImageSource& source, const std::string& loader) {
  if (loader.starts_with("svgload")) return drawing_ends_early(source);
  return opened.reached_end() || ends_early(source, loader);
}

}  // namespace

Failure decode_failure(const Opened& opened, const ImageSource& source, const std::string& loader) {
  const bool early = failed_early(opened, source, loader);
  return Failure{early ? Problem::truncated : Problem::damaged, take_error()};
}

Failure unclaimed(const ImageSource& source) {
  const std::optional<KnownFormat> format = known_format(first_bytes(source));
  if (!format) return Failure{Problem::not_image, ""};
  if (format->untrusted && !untrusted_allowed())
    return Failure{Problem::refused,
                   "a " + std::string(format->name) + " file, read only with --allow-untrusted"};
  const std::string what = "not a readable " + std::string(format->name) + " file";
  return Failure{ends_before_its_header(source) ? Problem::truncated : Problem::damaged, what};
}

}  // namespace images
