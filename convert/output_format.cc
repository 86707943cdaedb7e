// The formats the converter writes, by suffix. The library writes each from the frame's
// RGB pixels; the lossless ones give the eight colours back exactly, the others (JPEG, HEIF,
// AVIF, Radiance's shared exponent) as near as they can.
#include "convert/output_format.h"

#include <array>

namespace convert {
namespace {

struct Entry {
  std::string_view suffix;
  OutputFormat format;
  std::string_view library_suffix;  // with the saver's options
};

// Formats left out on purpose: grey and one-bit PNM (.pgm, .pbm) cannot hold the colours,
// PFM's floats would be 0-255 where readers take 0-1, and the library's tile pyramids, its
// own format, matrices and CSV are not images a viewer opens.
// clang-format off
constexpr std::array kWritten = {
    Entry{"pic", OutputFormat::picture, ""},
    Entry{"png", OutputFormat::png, ""},
    // WebP lossless: the eight colours exactly, and smaller than its lossy guess at them.
    Entry{"webp", OutputFormat::library, ".webp[lossless]"},
    Entry{"tif", OutputFormat::library, ".tif"},
    Entry{"tiff", OutputFormat::library, ".tif"},
    Entry{"gif", OutputFormat::library, ".gif"},
    Entry{"jpg", OutputFormat::library, ".jpg"},
    Entry{"jpeg", OutputFormat::library, ".jpg"},
    Entry{"jxl", OutputFormat::library, ".jxl[lossless]"},
    Entry{"heic", OutputFormat::library, ".heic"},
    Entry{"heif", OutputFormat::library, ".heic"},
    Entry{"avif", OutputFormat::library, ".avif"},
    Entry{"jp2", OutputFormat::library, ".jp2[lossless]"},
    Entry{"j2k", OutputFormat::library, ".j2k[lossless]"},
    Entry{"hdr", OutputFormat::library, ".hdr"},
    Entry{"ppm", OutputFormat::library, ".ppm"},
    Entry{"pnm", OutputFormat::library, ".ppm"},
    Entry{"bmp", OutputFormat::library, ".bmp"},  // by ImageMagick's saver
};
// clang-format on

std::string lower(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string suffix_of(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return lower(name.substr(dot + 1));
}

std::string suffix_given(std::string_view given) {
  if (given.starts_with('.')) given.remove_prefix(1);
  return lower(given);
}

std::optional<WrittenFormat> written_format(std::string_view suffix) {
  if (suffix.empty()) return WrittenFormat{};
  for (const Entry& e : kWritten)
    if (e.suffix == suffix) return WrittenFormat{e.format, std::string(e.library_suffix)};
  return std::nullopt;
}

std::string not_written() {
  return "not a format zirn-convert writes (.pic, a raw picture; .png, .webp, .tif, .gif, "
         ".jpg, .jxl, .heic, .avif, .jp2, .hdr, .ppm, .bmp)";
}

}  // namespace convert
