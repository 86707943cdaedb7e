// Hostile inputs: small images encoded by libvips, then their headers rewritten to claim
// more (each byte written says what it is), and documents written here by hand.
#include "tests/support/bombs.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/images.h"

namespace zirn_test {
namespace {

// The small image each bomb starts from: 16 x 16, smooth, different in every band.
Pixels seed(int bands, bool sixteen) {
  return {16, 16, bands, sixteen, [sixteen](int x, int y, int b) {
            const int v = (x * 16 + y * 7 + b * 50) % 256;
            return sixteen ? v * 257 : v;
          }};
}

void check_range(int value, int most, const char* what) {
  if (value < 1 || value > most)
    throw std::invalid_argument(std::string(what) + ": out of the format's range");
}

std::uint8_t byte_at(const std::string& s, std::size_t at) {
  if (at >= s.size()) throw std::runtime_error("bomb: the encoded image ends early");
  return static_cast<std::uint8_t>(s[at]);
}

void put_be16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}
void put_le16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
std::uint32_t be16(const std::string& s, std::size_t at) {
  return (std::uint32_t{byte_at(s, at)} << 8) | byte_at(s, at + 1);
}
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (be16(s, at) << 16) | be16(s, at + 2);
}
std::uint32_t le16(const std::string& s, std::size_t at) {
  return std::uint32_t{byte_at(s, at)} | (std::uint32_t{byte_at(s, at + 1)} << 8);
}

// --- PNG ---

std::uint32_t crc_of(const std::string& s, std::size_t at, std::size_t length) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(length)));
}

// A PNG chunk: length (4 bytes, big-endian), type, data, and the CRC-32 of type and data
// (big-endian).
std::string png_chunk(const char* type, const std::string& data) {
  std::string c(4, '\0');
  put_be32(c, 0, static_cast<std::uint32_t>(data.size()));
  c += type;
  c += data;
  const std::uint32_t crc = crc_of(c, 4, 4 + data.size());
  c.resize(c.size() + 4);
  put_be32(c, c.size() - 4, crc);
  return c;
}

// How many bytes the filtered rows of an Adam7 image of w x h hold, `pixel` bytes a
// pixel: each pass's rows, each a filter byte then its pixels; an empty pass has none.
std::uint64_t adam7_bytes(int w, int h, int pixel) {
  struct Pass {
    int x0, y0, dx, dy;
  };
  constexpr std::array<Pass, 7> passes{{{0, 0, 8, 8},
                                        {4, 0, 8, 8},
                                        {0, 4, 4, 8},
                                        {2, 0, 4, 4},
                                        {0, 2, 2, 4},
                                        {1, 0, 2, 2},
                                        {0, 1, 1, 2}}};
  std::uint64_t total = 0;
  for (const Pass& p : passes) {
    auto count = [](std::int64_t size, int start, int step) -> std::uint64_t {
      return size > start ? static_cast<std::uint64_t>((size - start + step - 1) / step) : 0;
    };
    const std::uint64_t cols = count(w, p.x0, p.dx), rows = count(h, p.y0, p.dy);
    if (cols > 0 && rows > 0) total += rows * (1 + cols * static_cast<std::uint64_t>(pixel));
  }
  return total;
}

// A zlib stream (deflate at level 9, with its Adler-32) of `count` zero bytes, made a
// megabyte at a time.
std::string zlib_zeros(std::uint64_t count) {
  z_stream z{};
  if (::deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit");
  const std::vector<Bytef> zeros(1 << 20, 0);
  std::vector<Bytef> chunk(1 << 16);
  std::string out;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const std::uint64_t take = std::min<std::uint64_t>(count, zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    count -= take;
    const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      status = ::deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        ::deflateEnd(&z);
        throw std::runtime_error("deflate");
      }
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  ::deflateEnd(&z);
  return out;
}

// --- TIFF ---

// A TIFF's integers in its own byte order: "II" little-endian, "MM" big-endian.
struct TiffOrder {
  bool big = false;
  std::uint32_t u16(const std::string& s, std::size_t at) const {
    return big ? be16(s, at) : le16(s, at);
  }
  std::uint32_t u32(const std::string& s, std::size_t at) const {
    return big ? be32(s, at) : (le16(s, at) | (le16(s, at + 2) << 16));
  }
  void put16(std::string& s, std::size_t at, std::uint32_t v) const {
    big ? put_be16(s, at, v) : put_le16(s, at, v);
  }
  void put32(std::string& s, std::size_t at, std::uint32_t v) const {
    if (big) {
      put_be32(s, at, v);
    } else {
      put_le16(s, at, v & 0xFFFF);
      put_le16(s, at + 2, v >> 16);
    }
  }
};

// --- documents ---

std::string escaped_attribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The left half red and the right half blue of a page `width` wide and 100 high.
struct Halves {
  std::string left, right;  // the width of each half
};
Halves halves(long long width) {
  if (width < 2) throw std::invalid_argument("wide: at least two units wide");
  return {std::to_string(width / 2), std::to_string(width - width / 2)};
}

}  // namespace

std::string progressive_jpeg_bomb(int width, int height) {
  check_range(width, 65500, "progressive_jpeg_bomb width");
  check_range(height, 65500, "progressive_jpeg_bomb height");
  std::string j = encode_image(seed(3, false), ".jpg[interlace,strip,Q=75]");
  // Markers from the SOI (FF D8): each FF, its code, then a big-endian length that counts
  // itself but not the marker.
  for (std::size_t at = 2; at + 4 <= j.size();) {
    if (byte_at(j, at) != 0xFF) throw std::runtime_error("progressive_jpeg_bomb: no marker");
    const std::uint8_t code = byte_at(j, at + 1);
    if (code == 0xC2) {
      // SOF2: length (2 bytes), sample precision (1), then the number of lines (the
      // height) and of samples a line (the width), each 2 bytes big-endian.
      put_be16(j, at + 5, static_cast<std::uint32_t>(height));
      put_be16(j, at + 7, static_cast<std::uint32_t>(width));
      return j;
    }
    if (code == 0xDA) break;  // a scan before any SOF2: not progressive
    at += 2 + be16(j, at + 2);
  }
  throw std::runtime_error("progressive_jpeg_bomb: libvips wrote no SOF2");
}

std::string interlaced_png_bomb(int width, int height) {
  check_range(width, 0x7FFFFFFF, "interlaced_png_bomb width");
  check_range(height, 0x7FFFFFFF, "interlaced_png_bomb height");
  const std::string small = encode_image(seed(4, true), ".png[interlace]");
  // The signature (8 bytes), then IHDR: its length (4), "IHDR" (4), then its data: the
  // width at byte 16 and the height at 20 (4 bytes each, big-endian), the bit depth at 24,
  // the colour type at 25 and the interlace method at 28; its CRC at 29.
  if (small.compare(12, 4, "IHDR") != 0 || byte_at(small, 24) != 16 || byte_at(small, 25) != 6 ||
      byte_at(small, 28) != 1)
    throw std::runtime_error("interlaced_png_bomb: not an interlaced 16-bit RGBA PNG");
  std::string ihdr = small.substr(16, 13);
  put_be32(ihdr, 0, static_cast<std::uint32_t>(width));
  put_be32(ihdr, 4, static_cast<std::uint32_t>(height));
  std::string png = small.substr(0, 8) + png_chunk("IHDR", ihdr);  // CRC made anew
  // The chunks libvips wrote between IHDR and the image data, as they are; its IDAT
  // replaced by one of the claimed size's zeros (8 bytes a pixel: 16-bit R, G, B, A).
  for (std::size_t at = 33; at + 12 <= small.size();) {
    const std::size_t length = be32(small, at);
    const std::string type = small.substr(at + 4, 4);
    if (type == "IDAT" || type == "IEND") break;
    png += small.substr(at, 12 + length);
    at += 12 + length;
  }
  png += png_chunk("IDAT", zlib_zeros(adam7_bytes(width, height, 8)));
  png += png_chunk("IEND", "");
  return png;
}

std::string wide_png_bomb(int width, int height) {
  check_range(width, 0x7FFFFFFF, "wide_png_bomb width");
  check_range(height, 0x7FFFFFFF, "wide_png_bomb height");
  // IHDR: the width and the height (big-endian), bit depth 8, colour type 6 (RGBA),
  // deflate, adaptive filtering, no interlace.
  std::string ihdr(13, '\0');
  put_be32(ihdr, 0, static_cast<std::uint32_t>(width));
  put_be32(ihdr, 4, static_cast<std::uint32_t>(height));
  ihdr[8] = 8;
  ihdr[9] = 6;
  const std::uint64_t row = 1 + 4 * static_cast<std::uint64_t>(width);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("IDAT", zlib_zeros(row * static_cast<std::uint64_t>(height))) +
         png_chunk("IEND", "");
}

std::string gif_bomb(int width, int height) {
  check_range(width, 65535, "gif_bomb width");
  check_range(height, 65535, "gif_bomb height");
  std::string g = encode_image(seed(3, false), ".gif");
  // "GIF89a" (6 bytes), then the logical screen: width (2 bytes, little-endian), height
  // (2, little-endian), flags (a global colour table of 3 * 2^(n + 1) bytes when bit 7
  // is set, n the low three bits), background colour, aspect ratio.
  put_le16(g, 6, static_cast<std::uint32_t>(width));
  put_le16(g, 8, static_cast<std::uint32_t>(height));
  const std::uint8_t flags = byte_at(g, 10);
  std::size_t at = 13 + ((flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0);
  // Extensions (21, a label, sub-blocks each led by its length, a zero length last) up to
  // the first image descriptor: 2C, left, top, width, height (2 bytes each, little-endian).
  while (byte_at(g, at) == 0x21) {
    at += 2;
    while (byte_at(g, at) != 0) at += 1u + byte_at(g, at);
    ++at;
  }
  if (byte_at(g, at) != 0x2C) throw std::runtime_error("gif_bomb: no image descriptor");
  put_le16(g, at + 1, 0);  // left
  put_le16(g, at + 3, 0);  // top
  put_le16(g, at + 5, static_cast<std::uint32_t>(width));
  put_le16(g, at + 7, static_cast<std::uint32_t>(height));
  return g;
}

std::string tiff_strip_bomb(int width, int height) {
  check_range(width, 65535, "tiff_strip_bomb width");
  check_range(height, 65535, "tiff_strip_bomb height");
  std::string t = encode_image(seed(3, false), ".tif[compression=deflate]");
  // The header: the byte order ("II" or "MM"), 42, the first directory's offset (4 bytes).
  // A directory: its number of entries (2 bytes), then 12 bytes each: tag (2), type (2),
  // count (4), and the value itself when it fits in 4 bytes, else its offset.
  const TiffOrder order{t.compare(0, 2, "MM") == 0};
  if (order.u16(t, 2) != 42) throw std::runtime_error("tiff_strip_bomb: not a TIFF");
  const std::size_t ifd = order.u32(t, 4);
  const std::uint32_t entries = order.u16(t, ifd);
  // The strip, all the rows' samples (R, G, B, 8 bits each) as zeros, deflated: after
  // the file's bytes, the strip libvips wrote left where it was, unused.
  const auto strip_at = static_cast<std::uint32_t>(t.size());
  t += zlib_zeros(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3);
  const auto strip_bytes = static_cast<std::uint32_t>(t.size() - strip_at);
  constexpr std::uint32_t kWidth = 256, kLength = 257, kStripOffsets = 273, kRowsPerStrip = 278,
                          kStripByteCounts = 279;
  constexpr std::uint32_t kLong = 4;  // a 4-byte unsigned integer
  int patched = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
    const std::uint32_t tag = order.u16(t, e);
    std::uint32_t value = 0;
    switch (tag) {
      case kWidth:
        value = static_cast<std::uint32_t>(width);
        break;
      case kLength:  // ImageLength and RowsPerStrip: one strip of all the rows
      case kRowsPerStrip:
        value = static_cast<std::uint32_t>(height);
        break;
      case kStripOffsets:
        value = strip_at;
        break;
      case kStripByteCounts:
        value = strip_bytes;
        break;
      default:
        continue;
    }
    if (order.u32(t, e + 4) != 1) throw std::runtime_error("tiff_strip_bomb: not one value");
    // Rewritten as one LONG each, whatever type libvips gave it, the value in the entry's
    // last 4 bytes.
    order.put16(t, e + 2, kLong);
    order.put32(t, e + 8, value);
    ++patched;
  }
  if (patched != 5) throw std::runtime_error("tiff_strip_bomb: a tag is missing");
  return t;
}

std::string heif_bomb(int width, int height) {
  return encode_flat(width, height, 3, 128, ".heic[compression=hevc]");
}

std::string avif_bomb(int width, int height) {
  return encode_flat(width, height, 3, 128, ".heic[compression=av1]");
}

std::string jxl_bomb(int width, int height) {
  return encode_flat(width, height, 3, 128, ".jxl[effort=3]");
}

std::string wide_svg(long long width) {
  const Halves h = halves(width);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"100\">\n"
         "<rect x=\"0\" y=\"0\" width=\"" +
         h.left + "\" height=\"100\" fill=\"red\"/>\n<rect x=\"" + h.left + "\" y=\"0\" width=\"" +
         h.right + "\" height=\"100\" fill=\"blue\"/>\n</svg>\n";
}

std::string wide_pdf(long long width) {
  const Halves h = halves(width);
  const std::string w = std::to_string(width);
  // Red (1 0 0 rg) and blue (0 0 1 rg) rectangles (x y width height re), each filled (f).
  const std::string content =
      "1 0 0 rg 0 0 " + h.left + " 100 re f\n0 0 1 rg " + h.left + " 0 " + h.right + " 100 re f\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w +
          " 100] /Resources << >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  // A binary comment on the second line, so that transfers keep the file's bytes.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  // The cross-reference table: entries of exactly 20 bytes, the byte offset of each
  // object (10 digits), its generation (5), "n" in use, then a two-byte end of line.
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    std::array<char, 21> entry{};
    std::snprintf(entry.data(), entry.size(), "%010zu 00000 n \n", offset);
    pdf += entry.data();
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string svg_naming_local_image(const std::string& path) {
  std::string padding;
  while (padding.size() < 1100) padding += "Nothing but words, to put the drawing further on. ";
  return "<?xml version=\"1.0\"?>\n<!-- " + padding +
         "-->\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
         " width=\"512\" height=\"480\">\n"
         "<image xlink:href=\"" +
         escaped_attribute(path) + "\" x=\"0\" y=\"0\" width=\"512\" height=\"480\"/>\n</svg>\n";
}

std::string svg_that_panics() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\">"
         "<text y=\"9\" font-size=\"3000000\">W</text></svg>";
}

std::string svg_turbulence(int octaves) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"480\">"
         "<filter id=\"f\"><feTurbulence baseFrequency=\"0.01\" numOctaves=\"" +
         std::to_string(octaves) +
         "\"/></filter><rect width=\"512\" height=\"480\" filter=\"url(#f)\"/></svg>";
}

std::string number_matrix() { return "2 2\n1 2\n3 4\n"; }

}  // namespace zirn_test
