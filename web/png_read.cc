// A PNG reader of the converter's image library's reading (web/png_read.h): chunks walked
// and checked (CRC of every chunk; a critical one's wrong CRC is damage, an ancillary
// one's drops it, as libpng does), the image data inflated whole by libdeflate into memory
// of its own (malloc, so that a file too large for memory is refused, not an abort), every
// row unfiltered in place, then the rows turned into RGBA a pixel at a time. Interlaced
// images are not held twice: each output pixel is read from its pass where it lies.
#include "web/png_read.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace web {
namespace {

using Failure = PngFailure;

Failure damaged(const std::string& what) { return {PngRefusal::kDamaged, "damaged PNG: " + what}; }

std::uint32_t u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

struct Free {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Adam7's passes: where each starts and how far apart its pixels are; one pass of the
// whole image when not interlaced.
struct Pass {
  int x0, y0, dx, dy;
};
constexpr std::array<Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                         {4, 0, 8, 8},
                                         {0, 4, 4, 8},
                                         {2, 0, 4, 4},
                                         {0, 2, 2, 4},
                                         {1, 0, 2, 2},
                                         {0, 1, 1, 2}}};
// The pass (0-6) of each pixel of an 8 x 8 block, by row then column.
constexpr std::array<std::array<std::uint8_t, 8>, 8> kPassOf = {{{0, 5, 3, 5, 1, 5, 3, 5},
                                                                 {6, 6, 6, 6, 6, 6, 6, 6},
                                                                 {4, 5, 4, 5, 4, 5, 4, 5},
                                                                 {6, 6, 6, 6, 6, 6, 6, 6},
                                                                 {2, 5, 3, 5, 2, 5, 3, 5},
                                                                 {6, 6, 6, 6, 6, 6, 6, 6},
                                                                 {4, 5, 4, 5, 4, 5, 4, 5},
                                                                 {6, 6, 6, 6, 6, 6, 6, 6}}};

// One pass's rows in the inflated data: its size in pixels, where its first row's filter
// byte lies, and the bytes of each row after that byte.
struct PassRows {
  int width = 0, height = 0;
  std::size_t at = 0, row_bytes = 0;
};

// What the header and the ancillary chunks say of how samples become RGBA.
struct Layout {
  int width = 0, height = 0, depth = 0, colour = 0;
  bool interlaced = false;
  int channels = 1;                                        // samples a pixel in the file
  std::array<std::array<std::uint8_t, 4>, 256> palette{};  // RGBA; past PLTE black, opaque
  bool has_key = false;                                    // tRNS of grey or RGB
  std::array<std::uint16_t, 3> key{};                      // that colour, at the file's depth
  bool alpha = false;                                      // the file gives coverage

  [[nodiscard]] int bits_per_pixel() const { return depth * channels; }
  [[nodiscard]] std::size_t row_bytes(int w) const {
    return (static_cast<std::size_t>(w) * static_cast<std::size_t>(bits_per_pixel()) + 7) / 8;
  }
  [[nodiscard]] std::uint16_t most() const {
    return static_cast<std::uint16_t>((1u << (depth == 16 ? 16 : depth)) - 1);
  }
  // Sample `i` (0 first) of pixel x of an unfiltered row, at the file's depth.
  [[nodiscard]] std::uint16_t sample(const std::uint8_t* row, int x, int i) const {
    const std::size_t index = static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                              static_cast<std::size_t>(i);
    if (depth == 16) return u16(row + index * 2);
    if (depth == 8) return row[index];
    const std::size_t bit = index * static_cast<std::size_t>(depth);
    const int shift = 8 - depth - static_cast<int>(bit % 8);
    return static_cast<std::uint16_t>((row[bit / 8] >> shift) & most());
  }
  // Pixel x of an unfiltered row as RGBA at the output's depth (8, or 16 for a 16-bit file).
  void pixel(const std::uint8_t* row, int x, std::uint16_t* out) const {
    const std::uint16_t full = depth == 16 ? 65535 : 255;
    if (colour == 3) {
      const std::array<std::uint8_t, 4>& c = palette[sample(row, x, 0)];
      for (int i = 0; i < 4; ++i) out[i] = c[static_cast<std::size_t>(i)];
      return;
    }
    const bool grey = colour == 0 || colour == 4;
    const int colours = grey ? 1 : 3;
    std::array<std::uint16_t, 3> raw{};
    for (int i = 0; i < colours; ++i) raw[static_cast<std::size_t>(i)] = sample(row, x, i);
    // Grey of fewer than 8 bits is widened as libpng does: 0-max to 0-255.
    const auto scale = static_cast<std::uint16_t>(depth < 8 ? 255 / most() : 1);
    for (int i = 0; i < 3; ++i)
      out[i] = static_cast<std::uint16_t>(raw[grey ? 0 : static_cast<std::size_t>(i)] * scale);
    if (alpha) {
      out[3] = sample(row, x, colours);
    } else if (has_key) {
      bool keyed = true;
      for (int i = 0; i < colours; ++i)
        keyed = keyed && raw[static_cast<std::size_t>(i)] == key[static_cast<std::size_t>(i)];
      out[3] = keyed ? 0 : full;
    } else {
      out[3] = full;
    }
  }
};

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the filters of one pass's rows in place; false when a row names no filter.
bool unfilter(std::uint8_t* data, const PassRows& pass, std::size_t bpp) {
  const std::size_t n = pass.row_bytes;
  const std::uint8_t* above = nullptr;
  for (int y = 0; y < pass.height; ++y) {
    std::uint8_t* line = data + pass.at + static_cast<std::size_t>(y) * (n + 1);
    std::uint8_t* r = line + 1;
    // Each filter its own loop, and the first row's (nothing above: zeros) its own.
    switch (line[0]) {
      case 0:
        break;
      case 1:
        for (std::size_t i = bpp; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + r[i - bpp]);
        break;
      case 2:
        if (above != nullptr)
          for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + above[i]);
        break;
      case 3:
        for (std::size_t i = 0; i < n; ++i) {
          const int a = i >= bpp ? r[i - bpp] : 0, b = above != nullptr ? above[i] : 0;
          r[i] = static_cast<std::uint8_t>(r[i] + (a + b) / 2);
        }
        break;
      case 4:
        if (above == nullptr) {  // Paeth of (a, 0, 0) is a: Sub
          for (std::size_t i = bpp; i < n; ++i) r[i] = static_cast<std::uint8_t>(r[i] + r[i - bpp]);
          break;
        }
        for (std::size_t i = 0; i < bpp && i < n; ++i)
          r[i] = static_cast<std::uint8_t>(r[i] + above[i]);  // Paeth of (0, b, 0) is b
        for (std::size_t i = bpp; i < n; ++i)
          r[i] = static_cast<std::uint8_t>(r[i] + paeth(r[i - bpp], above[i], above[i - bpp]));
        break;
      default:
        return false;
    }
    above = r;
  }
  return true;
}

// One row of a pass of the image as RGBA (8 or 16 bits in 16-bit samples), the commonest
// layouts (8 and 16-bit grey, RGB and their coverage without tRNS) read straight.
void rgba_row(const Layout& l, const std::uint8_t* line, int width, std::uint16_t* out) {
  const std::size_t w = static_cast<std::size_t>(width);
  if ((l.depth == 8 || l.depth == 16) && l.colour != 3 && !l.has_key) {
    const std::size_t step = l.depth == 16 ? 2 : 1, channels = static_cast<std::size_t>(l.channels);
    const bool grey = l.colour == 0 || l.colour == 4;
    const std::uint16_t full = l.depth == 16 ? 65535 : 255;
    for (std::size_t x = 0; x < w; ++x, out += 4) {
      const std::uint8_t* p = line + x * channels * step;
      const auto at = [&](std::size_t i) -> std::uint16_t {
        return step == 2 ? u16(p + 2 * i) : p[i];
      };
      out[0] = at(0);
      out[1] = grey ? out[0] : at(1);
      out[2] = grey ? out[0] : at(2);
      out[3] = l.alpha ? at(grey ? 1 : 3) : full;
    }
    return;
  }
  for (std::size_t x = 0; x < w; ++x) l.pixel(line, static_cast<int>(x), out + x * 4);
}

// An iCCP chunk's zlib stream inflated: the profile, or nothing when it does not inflate
// (within 16 MiB, more than any profile takes).
std::vector<std::uint8_t> inflated_profile(std::span<const std::uint8_t> z) {
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return {};
  for (std::size_t room = 4096; room <= (std::size_t{16} << 20); room *= 4) {
    std::vector<std::uint8_t> out(room);
    std::size_t made = 0;
    const libdeflate_result r = libdeflate_zlib_decompress(inflater.get(), z.data(), z.size(),
                                                           out.data(), out.size(), &made);
    if (r == LIBDEFLATE_SUCCESS) {
      out.resize(made);
      return out;
    }
    if (r != LIBDEFLATE_INSUFFICIENT_SPACE) return {};
  }
  return {};
}

base::Result<Layout, Failure> header_of(const std::uint8_t* d, std::uint32_t length) {
  if (length != 13) return damaged("its header is not 13 bytes");
  Layout l;
  const std::uint32_t w = u32(d), h = u32(d + 4);
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return damaged("its size is wrong");
  l.width = static_cast<int>(w);
  l.height = static_cast<int>(h);
  l.depth = d[8];
  l.colour = d[9];
  const int depth = l.depth;
  const bool depth_ok =
      l.colour == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
      : l.colour == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
      : l.colour == 2 || l.colour == 4 || l.colour == 6 ? depth == 8 || depth == 16
                                                        : false;
  if (!depth_ok) return damaged("its colour type and depth do not go together");
  if (d[10] != 0 || d[11] != 0 || d[12] > 1) return damaged("its methods are unknown");
  l.interlaced = d[12] == 1;
  l.channels = l.colour == 2 ? 3 : l.colour == 4 ? 2 : l.colour == 6 ? 4 : 1;
  l.alpha = l.colour == 4 || l.colour == 6;
  for (auto& c : l.palette) c = {0, 0, 0, 255};
  return l;
}

}  // namespace

base::Result<base::Done, PngFailure> read_png(std::span<const std::uint8_t> file,
                                              std::uint64_t most_pixels, PngSink& sink) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature.data(), 8) != 0)
    return Failure{PngRefusal::kNotPng, "not a PNG"};
  Layout l;
  bool have_header = false, have_palette = false, have_trns = false, ended = false;
  bool have_srgb = false, have_profile = false, palette_coverage = false;
  std::vector<std::uint8_t> profile;
  std::uint32_t palette_count = 0;
  std::vector<std::span<const std::uint8_t>> idat;
  std::size_t idat_bytes = 0;
  std::size_t at = 8;
  while (!ended) {
    if (file.size() - at < 12) {
      // The data may be whole without an end: libpng reads such a file.
      if (!idat.empty()) break;
      return damaged("it ends before its image data");
    }
    const std::uint32_t length = u32(file.data() + at);
    if (length > 0x7FFFFFFF || file.size() - at - 12 < length) {
      if (!idat.empty()) break;
      return damaged("a chunk runs past the end of the file");
    }
    const std::uint8_t* type = file.data() + at + 4;
    const std::uint8_t* d = type + 4;
    const std::string name(reinterpret_cast<const char*>(type), 4);
    const bool critical = (type[0] & 0x20) == 0;
    const bool crc_ok = libdeflate_crc32(0, type, std::size_t{length} + 4) == u32(d + length);
    at += std::size_t{length} + 12;
    if (!crc_ok) {
      if (critical) return damaged("the CRC of its " + name + " chunk is wrong");
      continue;  // an ancillary chunk with a wrong CRC is dropped
    }
    if (!have_header) {
      if (name != "IHDR") return damaged("it does not begin with its header");
      l = ZIRN_TRY(header_of(d, length));
      have_header = true;
      const std::uint64_t pixels =
          std::uint64_t{static_cast<std::uint32_t>(l.width)} * static_cast<std::uint32_t>(l.height);
      if (pixels > most_pixels)
        return Failure{PngRefusal::kTooLarge, "too large (" + std::to_string(l.width) + " x " +
                                                  std::to_string(l.height) + ")"};
      continue;
    }
    if (name == "IEND") {
      ended = true;
    } else if (name == "IDAT") {
      idat.emplace_back(d, length);
      idat_bytes += length;
    } else if (name == "PLTE") {
      if (length % 3 != 0 || length > 768 || length == 0 || have_palette || !idat.empty()) {
        if (l.colour == 3) return damaged("its palette is wrong or out of place");
        continue;
      }
      // As libpng: entries past what the depth can index are dropped.
      palette_count = std::min<std::uint32_t>(length / 3, l.colour == 3 ? 1u << l.depth : 256);
      for (std::uint32_t i = 0; i < palette_count; ++i)
        l.palette[i] = {d[3 * i], d[3 * i + 1], d[3 * i + 2], 255};
      have_palette = true;
    } else if (name == "tRNS") {
      // libpng ignores, whole, a tRNS out of place (before the palette, after the data,
      // a second one) or of the wrong length: more entries than the palette has, too.
      if (have_trns || !idat.empty()) continue;
      have_trns = true;
      if (l.colour == 3) {
        if (!have_palette || length == 0 || length > palette_count) continue;
        for (std::uint32_t i = 0; i < length; ++i) l.palette[i][3] = d[i];
        palette_coverage = true;
      } else if (l.colour == 0 && length == 2) {
        l.has_key = true;
        l.key[0] = static_cast<std::uint16_t>(u16(d) & l.most());
      } else if (l.colour == 2 && length == 6) {
        l.has_key = true;
        for (std::size_t i = 0; i < 3; ++i)
          l.key[i] = static_cast<std::uint16_t>(u16(d + 2 * i) & l.most());
      }
      // tRNS with coverage of its own is invalid, and ignored as libpng ignores it.
    } else if (name == "sRGB") {
      have_srgb = true;
    } else if (name == "iCCP") {
      // As libpng: one profile, before the palette and the data, not after an sRGB chunk;
      // a name of 1-79 bytes, deflate, and a stream that inflates, else it is dropped.
      if (have_profile || have_srgb || have_palette || !idat.empty()) continue;
      have_profile = true;
      const auto* end = static_cast<const std::uint8_t*>(std::memchr(d, 0, length));
      const std::size_t name_bytes = end == nullptr ? 0 : static_cast<std::size_t>(end - d);
      if (name_bytes < 1 || name_bytes > 79 || name_bytes + 2 > length || d[name_bytes + 1] != 0)
        continue;
      profile = inflated_profile({d + name_bytes + 2, length - name_bytes - 2});
    } else if (name == "eXIf") {
      return Failure{PngRefusal::kOwnColour, "it has EXIF"};
    } else if (critical) {
      return damaged("it has an unknown critical chunk");
    }
  }
  if (!have_header) return damaged("it has no header");
  if (l.colour == 3 && !have_palette) return damaged("it has no palette");
  if (idat.empty()) return damaged("it has no image data");

  // Where each pass's rows lie in the inflated data, and how many bytes that takes.
  std::array<PassRows, 7> passes{};
  const int count = l.interlaced ? 7 : 1;
  std::uint64_t total = 0;
  for (int p = 0; p < count; ++p) {
    const Pass s = l.interlaced ? kAdam7[static_cast<std::size_t>(p)] : Pass{0, 0, 1, 1};
    PassRows& r = passes[static_cast<std::size_t>(p)];
    r.width = l.width > s.x0 ? (l.width - s.x0 + s.dx - 1) / s.dx : 0;
    r.height = l.height > s.y0 ? (l.height - s.y0 + s.dy - 1) / s.dy : 0;
    if (r.width == 0 || r.height == 0) r.width = r.height = 0;
    r.row_bytes = l.row_bytes(r.width);
    r.at = static_cast<std::size_t>(total);
    total += static_cast<std::uint64_t>(r.height) * (r.row_bytes + 1);
  }
  if (total > (std::uint64_t{1} << 31))
    return Failure{PngRefusal::kTooLarge, "too large to decode"};
  const std::size_t raw_bytes = static_cast<std::size_t>(total);

  // The zlib stream whole (IDAT chunks one after another), then inflated.
  std::unique_ptr<std::uint8_t, Free> stream(
      static_cast<std::uint8_t*>(std::malloc(idat_bytes + 1)));
  std::unique_ptr<std::uint8_t, Free> raw(static_cast<std::uint8_t*>(std::malloc(raw_bytes + 1)));
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!stream || !raw || !inflater) return Failure{PngRefusal::kTooLarge, "too large to decode"};
  std::size_t put = 0;
  for (const std::span<const std::uint8_t> part : idat) {
    if (!part.empty()) std::memcpy(stream.get() + put, part.data(), part.size());
    put += part.size();
  }
  std::size_t in_used = 0, out_made = 0;
  const libdeflate_result inflated = libdeflate_zlib_decompress_ex(
      inflater.get(), stream.get(), idat_bytes, raw.get(), raw_bytes, &in_used, &out_made);
  // More data than the rows need is ignored, as libpng ignores it; less is damage.
  if ((inflated != LIBDEFLATE_SUCCESS && inflated != LIBDEFLATE_INSUFFICIENT_SPACE) ||
      out_made != raw_bytes)
    return damaged("its image data is short or wrong");
  stream.reset();
  const std::size_t bpp = static_cast<std::size_t>((l.bits_per_pixel() + 7) / 8);
  for (int p = 0; p < count; ++p)
    if (!unfilter(raw.get(), passes[static_cast<std::size_t>(p)], bpp))
      return damaged("a row names no filter");

  const bool sixteen = l.depth == 16;
  if (!sink.begin({l.width, l.height, sixteen, l.colour == 0 || l.colour == 4,
                   l.alpha || l.has_key || palette_coverage, std::move(profile)}))
    return Failure{PngRefusal::kOwnColour, "its colour profile is not applied here"};
  const std::size_t samples = static_cast<std::size_t>(l.width) * 4;
  std::vector<std::uint16_t> row16(samples);
  std::vector<std::uint8_t> row8(sixteen ? 0 : samples);
  for (int y = 0; y < l.height; ++y) {
    if (!l.interlaced) {
      rgba_row(l, raw.get() + static_cast<std::size_t>(y) * (passes[0].row_bytes + 1) + 1, l.width,
               row16.data());
    } else {
      for (int x = 0; x < l.width; ++x) {
        const int p = kPassOf[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)];
        const Pass s = kAdam7[static_cast<std::size_t>(p)];
        const PassRows& r = passes[static_cast<std::size_t>(p)];
        const std::uint8_t* line =
            raw.get() + r.at + static_cast<std::size_t>((y - s.y0) / s.dy) * (r.row_bytes + 1) + 1;
        l.pixel(line, (x - s.x0) / s.dx, row16.data() + static_cast<std::size_t>(x) * 4);
      }
    }
    if (sixteen) {
      sink.row16(row16);
    } else {
      for (std::size_t i = 0; i < samples; ++i) row8[i] = static_cast<std::uint8_t>(row16[i]);
      sink.row8(row8);
    }
  }
  return base::Done{};
}

}  // namespace web
