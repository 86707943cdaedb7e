// Scaling, PNG encoding and base64.
#include "platform/image.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace platform {

// Scales frames, encodes them as PNG and turns bytes into base64 text. A frame reaches PNG by two
// routes: through scale_frame, whose result is either indexed or RGB, or directly at an integer
// factor. Both end in write_png, which collects libpng's output in a string, and a failure comes
// out as an empty string. is_indexed says which of the two vectors holds the pixels; pixel()
// relies on it and checks no bounds.
Rgb ScaledImage::pixel(int x, int y) const {
  const std::size_t at =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  if (is_indexed) return colour_rgb(indexed[at]);
  return Rgb{rgb[3 * at], rgb[3 * at + 1], rgb[3 * at + 2]};
}

ScaledImage scale_frame(const Frame& frame, int width, int height, bool exact_colours) {
  ScaledImage out;
  // Returned as 0x0 with both vectors empty, before anything divides by width or height.
  if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const bool shrink = width < frame.width || height < frame.height;
  if (!shrink || exact_colours) {
    out.is_indexed = true;
    out.indexed.resize(count);
    std::vector<int> source_x(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)  // the pixel whose area holds the target's centre
      source_x[static_cast<std::size_t>(x)] =
          static_cast<int>((2LL * x + 1) * frame.width / (2LL * width));
    std::uint8_t* dst = out.indexed.data();
    for (int y = 0; y < height; ++y) {
      const int sy = static_cast<int>((2LL * y + 1) * frame.height / (2LL * height));
      const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(sy) *
                                                          static_cast<std::size_t>(frame.width);
      for (int x = 0; x < width; ++x) *dst++ = row[source_x[static_cast<std::size_t>(x)]];
    }
    return out;
  }
  // Area averaging: target pixel (x, y) covers source [x*W/w, (x+1)*W/w) in each axis,
  // weighted by overlap, in units of 1/(w*h) source pixels.
  out.is_indexed = false;
  out.rgb.resize(3 * count);
  const long long fw = frame.width, fh = frame.height;
  std::uint8_t* dst = out.rgb.data();
  for (int y = 0; y < height; ++y) {
    const long long y0 = y * fh, y1 = (y + 1) * fh;  // in source units * height
    for (int x = 0; x < width; ++x) {
      const long long x0 = x * fw, x1 = (x + 1) * fw;
      long long r = 0, g = 0, b = 0, total = 0;
      for (long long sy = y0 / height; sy * height < y1; ++sy) {
        const long long wy = std::min(y1, (sy + 1) * height) - std::max(y0, sy * height);
        for (long long sx = x0 / width; sx * width < x1; ++sx) {
          const long long wx = std::min(x1, (sx + 1) * width) - std::max(x0, sx * width);
          const Rgb c = colour_rgb(frame.at(static_cast<int>(sx), static_cast<int>(sy)));
          const long long w = wx * wy;
          r += c.r * w;
          g += c.g * w;
          b += c.b * w;
          // The weights add up to fw * fh for each target pixel; half of that is added below to
          // round to nearest.
          total += w;
        }
      }
      *dst++ = static_cast<std::uint8_t>((r + total / 2) / total);
      *dst++ = static_cast<std::uint8_t>((g + total / 2) / total);
      *dst++ = static_cast<std::uint8_t>((b + total / 2) / total);
    }
  }
  return out;
}

namespace {

// libpng calls this for each piece of output; the io pointer is the string given to
// png_set_write_fn.
void append_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// Writes one row of packed colour numbers (two a byte, the left one in the high nibble).
using PackedRowWriter = std::function<void(int y, std::uint8_t* packed)>;

// Runs libpng; false when it reported an error (it longjmps back here). Either rows of
// packed colour numbers (`packed_row`) or rows of RGB (`rgb_rows`) are given.
bool write_png(int width, int height, const PackedRowWriter* packed_row,
               const std::uint8_t* rgb_rows, std::string* out) {
  // Two pixels a byte, rounded up: width 5 needs 3 bytes. It is built before setjmp, so a longjmp
  // skips no destructor and the error return still frees it.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width + 1) / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first and nonzero when libpng jumps back after an error, which then shares
  // the cleanup for a missing info struct. png and info are set before it and left unchanged until
  // the cleanup, so their values still hold.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_to_string, no_flush);
  png_set_compression_level(png, 6);
  // Colour numbers are labels, not levels, so differences between neighbours mean little; for RGB
  // libpng may choose a filter for each row.
  png_set_filter(png, 0, packed_row ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
  const auto w = static_cast<png_uint_32>(width);
  const auto h = static_cast<png_uint_32>(height);
  if (packed_row) {
    // Eight colours need 3 bits, and the next depth PNG offers is 4.
    png_set_IHDR(png, info, w, h, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[kColourCount];
    for (int c = 0; c < kColourCount; ++c) {
      const Rgb rgb = colour_rgb(static_cast<std::uint8_t>(c));
      palette[c] = png_color{rgb.r, rgb.g, rgb.b};
    }
    png_set_PLTE(png, info, palette, kColourCount);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      (*packed_row)(y, row.data());
      png_write_row(png, row.data());
    }
  } else {
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < h; ++y)
      png_write_row(png, rgb_rows + static_cast<std::size_t>(y) * w * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Colours 1, 2, 3 become 0x12, 0x30: an odd last pixel takes the high nibble and leaves the low
// one zero.
void pack(const std::uint8_t* colours, int width, std::uint8_t* packed) {
  int x = 0;
  for (; x + 1 < width; x += 2)
    *packed++ = static_cast<std::uint8_t>((colours[x] << 4) | colours[x + 1]);
  if (x < width) *packed = static_cast<std::uint8_t>(colours[x] << 4);
}

}  // namespace

std::string encode_png(const ScaledImage& image) {
  std::string out;
  bool ok;
  if (image.is_indexed) {
    const PackedRowWriter rows = [&image](int y, std::uint8_t* packed) {
      pack(image.indexed.data() +
               static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width),
           image.width, packed);
    };
    ok = write_png(image.width, image.height, &rows, nullptr, &out);
  } else {
    ok = write_png(image.width, image.height, nullptr, image.rgb.data(), &out);
  }
  // After an error out may already hold part of a file, so it is dropped.
  return ok ? out : std::string();
}

std::string encode_png(const Frame& frame, int factor) {
  // Each source row is expanded once and reused for the factor rows it stands for.
  std::vector<std::uint8_t> wide(static_cast<std::size_t>(frame.width) *
                                 static_cast<std::size_t>(factor));
  std::vector<std::uint8_t> packed((wide.size() + 1) / 2);
  // No source row is numbered -1, so the first call fills packed.
  int packed_for = -1;
  const PackedRowWriter rows = [&](int y, std::uint8_t* out) {
    // With factor 3, output rows 0 to 2 come from source row 0. Keeping one packed row is enough
    // because write_png asks for rows from top to bottom.
    const int source = y / factor;
    if (source != packed_for) {
      const std::uint8_t* from = frame.pixels.data() + static_cast<std::size_t>(source) *
                                                           static_cast<std::size_t>(frame.width);
      std::uint8_t* to = wide.data();
      for (int x = 0; x < frame.width; ++x)
        for (int i = 0; i < factor; ++i) *to++ = from[x];
      pack(wide.data(), static_cast<int>(wide.size()), packed.data());
      packed_for = source;
    }
    // packed is as long as write_png's row buffer: both are half of frame.width * factor, rounded
    // up.
    std::memcpy(out, packed.data(), packed.size());
  };
  std::string out;
  if (!write_png(frame.width * factor, frame.height * factor, &rows, nullptr, &out)) return {};
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, counting a partial last group: 4 bytes make 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // char may be signed; without the casts a byte from 0x80 up would spread ones over the bits
    // above it.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, and = fills the group up to four characters: M gives TQ== and Ma
  // gives TWE=.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace platform
