// A small PNG writer of our own: indexed 4-bit images of the eight colours and 8-bit RGB,
// deflated by libdeflate at once or by a RowDeflater in pieces. Rows equal to the row above
// (a picture scaled by a whole number) use filter Up, which turns them into zeros that
// cost almost nothing to compress; other indexed rows use no filter (Sub or Up on every
// indexed row made 20-30% more bytes of the benchmarks' mix at every level), RGB rows the
// filter with the smallest sum of magnitudes.
#include "picture/png.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace picture {
namespace {

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

constexpr int kLowestLevel = 1, kHighestLevel = 12;

// One compressor per thread and level, kept: allocating one costs more than compressing a
// picture.
libdeflate_compressor* compressor(int level) {
  level = std::clamp(level, kLowestLevel, kHighestLevel);
  thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorFree>, kHighestLevel + 1>
      kept;
  auto& c = kept[static_cast<std::size_t>(level)];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  return c.get();
}

void put_u32(std::string& out, std::uint32_t v) {  // big-endian, as PNG has it
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char type[4], std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.append(type, 4);
  out.append(data);
  // The CRC covers the type and the data.
  const std::uint32_t crc = libdeflate_crc32(0, out.data() + type_at, 4 + data.size());
  put_u32(out, crc);
}

// An image's filtered scanlines and what its header says of them.
struct Rows {
  int width = 0, height = 0;
  std::uint8_t bit_depth = 0, colour_type = 0;
  std::string palette;  // empty without one
  std::vector<std::uint8_t> lines;
};
using RowsOr = base::Result<Rows, base::Reason>;

// The bytes before the image data: signature, header, palette.
std::string file_head(const Rows& rows) {
  std::string ihdr;
  put_u32(ihdr, static_cast<std::uint32_t>(rows.width));
  put_u32(ihdr, static_cast<std::uint32_t>(rows.height));
  ihdr += static_cast<char>(rows.bit_depth);
  ihdr += static_cast<char>(rows.colour_type);
  ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", ihdr);
  if (!rows.palette.empty()) put_chunk(out, "PLTE", rows.palette);
  return out;
}

// The whole file around the filtered scanlines.
Png assemble(const Rows& rows, PngOptions options) {
  libdeflate_compressor* c = compressor(options.level);
  if (c == nullptr) return base::Reason{"libdeflate could not make a compressor (no memory)"};
  std::string idat(libdeflate_zlib_compress_bound(c, rows.lines.size()), '\0');
  const std::size_t n =
      libdeflate_zlib_compress(c, rows.lines.data(), rows.lines.size(), idat.data(), idat.size());
  if (n == 0) return base::Reason{"libdeflate could not compress the rows"};
  idat.resize(n);

  std::string out = file_head(rows);
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", {});
  return out;
}

std::string eight_colour_palette() {
  std::string p;
  for (int c = 0; c < kColourCount; ++c) {
    const Rgb rgb = colour_rgb(static_cast<std::uint8_t>(c));
    p += static_cast<char>(rgb.r);
    p += static_cast<char>(rgb.g);
    p += static_cast<char>(rgb.b);
  }
  return p;
}

// Two colour numbers a byte, the left one in the high nibble.
void pack(const std::uint8_t* colours, int width, std::uint8_t* packed) {
  int x = 0;
  for (; x + 1 < width; x += 2)
    *packed++ = static_cast<std::uint8_t>(((colours[x] & 15) << 4) | (colours[x + 1] & 15));
  if (x < width) *packed = static_cast<std::uint8_t>((colours[x] & 15) << 4);
}

// A row of `width` colours, each shown twice across, packed: both nibbles of byte x are
// colour x. One loop the compiler vectorises (a frame shown at twice its size is the
// common case, and its rows are half the PNG writer's work).
void pack_doubled(const std::uint8_t* colours, int width, std::uint8_t* packed) {
  for (int x = 0; x < width; ++x) packed[x] = static_cast<std::uint8_t>((colours[x] & 15) * 17);
}

// A row of `width` colours, each shown `factor` times across, packed, without widening it
// first. An even factor makes factor / 2 bytes of each colour; an odd one makes factor
// bytes of each two colours a and b: (factor - 1) / 2 of a's, one of a then b, as many of
// b's (a last colour alone ends on a byte whose low nibble is zero).
void pack_widened(const std::uint8_t* colours, int width, int factor, std::uint8_t* packed) {
  const int half = factor / 2;
  auto put = [&packed, half](int colour) {
    // One store for three times across, the next most common factor after two: the
    // compiler would make the loop a call to memset for each colour.
    if (half == 1) {
      *packed++ = static_cast<std::uint8_t>(colour * 17);
      return;
    }
    std::memset(packed, colour * 17, static_cast<std::size_t>(half));
    packed += half;
  };
  if (factor % 2 == 0) {
    for (int x = 0; x < width; ++x) put(colours[x] & 15);
    return;
  }
  for (int x = 0; x < width; x += 2) {
    const int a = colours[x] & 15;
    const int b = x + 1 < width ? colours[x + 1] & 15 : 0;
    put(a);
    *packed++ = static_cast<std::uint8_t>(a << 4 | b);
    if (x + 1 < width) put(b);
  }
}

// Indexed scanlines, made in `lines`'s memory (whatever its bytes). pack_row(y, out) packs
// row y into `out`, every byte of it, or returns false when row y is the row above. A row
// equal to the one above goes out as filter Up: all zeros.
template <typename PackRow>
RowsOr indexed_rows(int width, int height, PackRow pack_row, std::vector<std::uint8_t> lines) {
  if (width <= 0 || height <= 0) return base::Reason{"an image of no pixels"};
  const std::size_t stride = static_cast<std::size_t>(width + 1) / 2;
  lines.resize((stride + 1) * static_cast<std::size_t>(height));
  std::uint8_t* at = lines.data();
  const std::uint8_t* above = nullptr;  // the last row packed
  for (int y = 0; y < height; ++y, at += stride + 1) {
    if (!pack_row(y, at + 1)) {
      at[0] = kUp;
      std::memset(at + 1, 0, stride);
      continue;
    }
    if (above != nullptr && std::memcmp(at + 1, above, stride) == 0) {
      std::memset(at + 1, 0, stride);
      at[0] = kUp;
      continue;
    }
    at[0] = kNone;
    above = at + 1;
  }
  return Rows{width, height, 4, 3, eight_colour_palette(), std::move(lines)};
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// A row filtered one way into `out`, predicting each byte from the byte a pixel to the
// left (a), above (b) and above-left (c); the sum of its bytes read as signed.
template <typename Predict>
long filter_rgb_row_with(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                         std::uint8_t* out, Predict predict) {
  static constexpr std::size_t kBpp = 3;
  long sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= kBpp ? row[i - kBpp] : 0;
    const int b = above != nullptr ? above[i] : 0;
    const int c = above != nullptr && i >= kBpp ? above[i - kBpp] : 0;
    out[i] = static_cast<std::uint8_t>(row[i] - predict(a, b, c));
    sum += std::abs(static_cast<std::int8_t>(out[i]));
  }
  return sum;
}

// One RGB row filtered each way; the one whose bytes, read as signed, sum smallest. Each
// way is its own loop, the prediction known at compile time.
void filter_rgb_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                    std::uint8_t* out) {
  std::array<std::vector<std::uint8_t>, 5> tries;
  std::array<long, 5> sums{};
  sums.fill(-1);
  auto run = [&](std::size_t f, auto predict) {
    tries[f].resize(n);
    sums[f] = filter_rgb_row_with(row, above, n, tries[f].data(), predict);
  };
  run(kNone, [](int, int, int) { return 0; });
  run(kSub, [](int a, int, int) { return a; });
  if (above != nullptr) {
    run(kUp, [](int, int b, int) { return b; });
    run(kAverage, [](int a, int b, int) { return (a + b) / 2; });
    run(kPaeth, [](int a, int b, int c) { return paeth(a, b, c); });
  }
  std::size_t best = 0;
  for (std::size_t f = 1; f < sums.size(); ++f)
    if (sums[f] >= 0 && sums[f] < sums[best]) best = f;
  out[0] = static_cast<std::uint8_t>(best);
  std::memcpy(out + 1, tries[best].data(), n);
}

}  // namespace

namespace {

RowsOr image_rows(const ScaledImage& image) {
  if (image.is_indexed()) {
    return indexed_rows(image.width, image.height,
                        [&image](int y, std::uint8_t* packed) {
                          pack(image.colours().data() + static_cast<std::size_t>(y) *
                                                            static_cast<std::size_t>(image.width),
                               image.width, packed);
                          return true;
                        },
                        {});
  }
  if (image.width <= 0 || image.height <= 0) return base::Reason{"an image of no pixels"};
  const std::size_t n = static_cast<std::size_t>(image.width) * 3;
  std::vector<std::uint8_t> lines((n + 1) * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.rgb().data() + static_cast<std::size_t>(y) * n;
    filter_rgb_row(row, y > 0 ? row - n : nullptr, n,
                   lines.data() + static_cast<std::size_t>(y) * (n + 1));
  }
  return Rows{image.width, image.height, 8, 2, {}, std::move(lines)};
}

RowsOr frame_rows(const Frame& frame, int factor, std::vector<std::uint8_t> lines = {}) {
  if (factor < 1 || frame.width <= 0 || frame.height <= 0)
    return base::Reason{"an image of no pixels"};
  // Each source row packed once, for the first of the factor rows it stands for; the
  // others repeat it.
  return indexed_rows(
      frame.width * factor, frame.height * factor,
      [&frame, factor](int y, std::uint8_t* packed) {
        if (y % factor != 0) return false;
        const std::uint8_t* from = frame.row(y / factor);
        if (factor == 1)
          pack(from, frame.width, packed);
        else if (factor == 2)
          pack_doubled(from, frame.width, packed);
        else
          pack_widened(from, frame.width, factor, packed);
        return true;
      },
      std::move(lines));
}

RowsOr sized_rows(const Frame& frame, int width, int height, std::vector<std::uint8_t> lines = {}) {
  if (const int k = integer_factor(frame, width, height))
    return frame_rows(frame, k, std::move(lines));
  return image_rows(scale_frame(frame, width, height, Shrink::averaged));
}

}  // namespace

Png encode_png(const ScaledImage& image, PngOptions options) {
  return assemble(ZIRN_TRY(image_rows(image)), options);
}

Png encode_png(const Frame& frame, int factor, PngOptions options) {
  return assemble(ZIRN_TRY(frame_rows(frame, factor)), options);
}

Png encode_png_sized(const Frame& frame, int width, int height, PngOptions options) {
  return assemble(ZIRN_TRY(sized_rows(frame, width, height)), options);
}

base::Result<base::Done, base::Reason> encode_png_streamed(const Frame& frame, int width,
                                                           int height, RowDeflater& deflater,
                                                           const ByteOut& out) {
  RowMemory none;
  return encode_png_streamed(frame, width, height, deflater, out, none);
}

base::Result<base::Done, base::Reason> encode_png_streamed(const Frame& frame, int width,
                                                           int height, RowDeflater& deflater,
                                                           const ByteOut& out, RowMemory& memory) {
  Rows rows = ZIRN_TRY(sized_rows(frame, width, height, std::move(memory.bytes_)));
  // The rows' memory goes back to `memory` however this ends.
  struct GiveBack {
    Rows& rows;
    RowMemory& memory;
    ~GiveBack() { memory.bytes_ = std::move(rows.lines); }
  } give_back{rows, memory};
  std::string bytes = file_head(rows);
  out(bytes);
  // Each piece of the stream its own IDAT chunk: a decoder joins them into one stream.
  ZIRN_TRY(deflater.deflate(rows.lines, [&](std::string_view piece) {
    if (piece.empty()) return;
    bytes.clear();
    put_chunk(bytes, "IDAT", piece);
    out(bytes);
  }));
  bytes.clear();
  put_chunk(bytes, "IEND", {});
  out(bytes);
  return base::Done{};
}

}  // namespace picture
