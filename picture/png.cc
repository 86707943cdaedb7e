// PNG encoding through libpng.
#include "picture/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <vector>

namespace picture {
namespace {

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
  if (width <= 0 || height <= 0) return false;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width + 1) / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, append_to_string, no_flush);
  png_set_compression_level(png, 6);
  png_set_filter(png, 0, packed_row ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
  const auto w = static_cast<png_uint_32>(width);
  const auto h = static_cast<png_uint_32>(height);
  if (packed_row) {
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

void pack(const std::uint8_t* colours, int width, std::uint8_t* packed) {
  int x = 0;
  for (; x + 1 < width; x += 2)
    *packed++ = static_cast<std::uint8_t>((colours[x] << 4) | colours[x + 1]);
  if (x < width) *packed = static_cast<std::uint8_t>(colours[x] << 4);
}

}  // namespace

std::optional<std::string> encode_png(const ScaledImage& image) {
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
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> encode_png(const Frame& frame, int factor) {
  if (factor < 1) return std::nullopt;
  // Each source row is expanded once and reused for the factor rows it stands for.
  std::vector<std::uint8_t> wide(static_cast<std::size_t>(frame.width) *
                                 static_cast<std::size_t>(factor));
  std::vector<std::uint8_t> packed((wide.size() + 1) / 2);
  int packed_for = -1;
  const PackedRowWriter rows = [&](int y, std::uint8_t* out) {
    const int source = y / factor;
    if (source != packed_for) {
      const std::uint8_t* from = frame.row(source);
      std::uint8_t* to = wide.data();
      for (int x = 0; x < frame.width; ++x)
        for (int i = 0; i < factor; ++i) *to++ = from[x];
      pack(wide.data(), static_cast<int>(wide.size()), packed.data());
      packed_for = source;
    }
    std::memcpy(out, packed.data(), packed.size());
  };
  std::string out;
  if (!write_png(frame.width * factor, frame.height * factor, &rows, nullptr, &out))
    return std::nullopt;
  return out;
}

}  // namespace picture

namespace picture {

std::optional<std::string> encode_png_sized(const Frame& frame, int width, int height) {
  if (const int k = integer_factor(frame, width, height)) return encode_png(frame, k);
  return encode_png(scale_frame(frame, width, height, false));
}

}  // namespace picture
