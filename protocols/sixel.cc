// Turning a frame into sixel bytes: the palette, then each six-row band painted in the
// fewest bytes the ways below find, colours carried from band to band.
#include "protocols/sixel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/escapes.h"

namespace protocols {
namespace {

using picture::kColourCount;

// A change of first colour in the full-column way costs about four bytes; runs shorter
// than this (in pixels) keep the band's main colour.
constexpr int kMinBaseRun = 8;

// The bytes put_run writes for a run: the characters themselves up to three, else
// '!', the count and the character.
int run_bytes(int run) {
  if (run <= 3) return run;
  int digits = 1;
  for (int r = run; r >= 10; r /= 10) ++digits;
  return digits + 2;
}

// Where the encoding goes: bytes appended to a string, or only counted, so that every way
// to paint a band is measured by the very code that would write it.
struct Writer {
  std::string& out;
  void put(char c) { out += c; }
  void put_run(int run, char ch) {
    if (run <= 3) {
      out.append(static_cast<std::size_t>(run), ch);
      return;
    }
    char digits[12];
    char* end = digits + sizeof digits;
    char* p = end;
    for (; run > 0; run /= 10) *--p = static_cast<char>('0' + run % 10);
    out += '!';
    out.append(p, end);
    out += ch;
  }
};
struct Counter {
  std::size_t bytes = 0;
  void put(char) { ++bytes; }
  void put_run(int run, char) { bytes += static_cast<std::size_t>(run_bytes(run)); }
};

// One band of six pixel rows (fewer at the bottom): for each colour and column, the
// sixel bits of that colour's pixels (bit k for the band's row k), and each colour's
// pixel count.
struct Band {
  int width = 0;  // columns of colour numbers (each stands for `repeat` pixels)
  int rows = 0;
  std::uint8_t painted = 0;         // the rows that hold pixels (the others stay transparent)
  std::vector<std::uint8_t> masks;  // colour * width + column
  std::array<int, kColourCount> count{};
  // Each colour's columns: the first with its pixels, and one past the last.
  std::array<int, kColourCount> from{}, to{};
  std::size_t stride = 0;  // bytes from one colour's masks to the next: width, rounded up to 8
  [[nodiscard]] const std::uint8_t* mask(int colour) const {
    return masks.data() + static_cast<std::size_t>(colour) * stride;
  }
  [[nodiscard]] int present() const {
    return static_cast<int>(std::count_if(count.begin(), count.end(), [](int n) { return n > 0; }));
  }
};

// The band starting at row `top`: every colour's masks in one pass over its rows. A row
// that row() gives as nullptr is transparent: nothing in it is painted.
template <typename RowOf>
void collect_band(Band& band, int top, int height, RowOf row) {
  band.rows = std::min(6, height - top);
  band.painted = 0;
  band.count.fill(0);
  band.from.fill(0);
  band.to.fill(0);
  // Eight columns at a time, one 64-bit word of colour numbers: for each colour, a byte
  // of 1 where a column holds it (colour numbers are below 8, so three bits say it), put
  // in at the row's bit. The counts are the set bits of the masks.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const int w = band.width;
  const int words = (w + 7) / 8;
  std::array<const std::uint8_t*, 6> sources{};
  for (int dy = 0; dy < band.rows; ++dy) {
    sources[static_cast<std::size_t>(dy)] = row(top + dy);
    if (sources[static_cast<std::size_t>(dy)] != nullptr)
      band.painted = static_cast<std::uint8_t>(band.painted | (1 << dy));
  }
  // Word by word, the band's rows gathered in registers, each colour's word stored once.
  for (int i = 0; i < words; ++i) {
    std::array<std::uint64_t, kColourCount> acc{};
    const std::size_t n = static_cast<std::size_t>(std::min(8, w - 8 * i));
    for (int dy = 0; dy < band.rows; ++dy) {
      const std::uint8_t* source = sources[static_cast<std::size_t>(dy)];
      if (source == nullptr) continue;
      std::uint64_t v = 0;
      std::memcpy(&v, source + 8 * i, n);
      // Each colour number's three bits, a byte each, and their complements; a colour's
      // bytes are 1 where all three agree with it.
      const std::uint64_t b0 = v & kOnes, b1 = (v >> 1) & kOnes, b2 = (v >> 2) & kOnes;
      const std::uint64_t n0 = b0 ^ kOnes, n1 = b1 ^ kOnes, n2 = b2 ^ kOnes;
      const std::uint64_t l0 = n0 & n1, l1 = b0 & n1, l2 = n0 & b1, l3 = b0 & b1;
      acc[0] |= (l0 & n2) << dy;
      acc[1] |= (l1 & n2) << dy;
      acc[2] |= (l2 & n2) << dy;
      acc[3] |= (l3 & n2) << dy;
      acc[4] |= (l0 & b2) << dy;
      acc[5] |= (l1 & b2) << dy;
      acc[6] |= (l2 & b2) << dy;
      acc[7] |= (l3 & b2) << dy;
    }
    std::uint8_t* m = band.masks.data() + static_cast<std::size_t>(8 * i);
    for (int c = 0; c < kColourCount; ++c, m += band.stride)
      std::memcpy(m, &acc[static_cast<std::size_t>(c)], 8);
  }
  if (w % 8 != 0)  // the columns past the picture, read as colour 0, are none
    for (int c = 0; c < kColourCount; ++c)
      std::fill_n(band.masks.data() + static_cast<std::size_t>(c) * band.stride + w,
                  band.stride - static_cast<std::size_t>(w), 0);
  for (int c = 0; c < kColourCount; ++c) {
    const std::uint8_t* m = band.mask(c);
    int n = 0;
    for (int i = 0; i < words; ++i) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, m + 8 * i, 8);
      // The set bits of each byte, added up (SWAR: no popcount instruction assumed).
      bits = bits - ((bits >> 1) & 0x5555555555555555ULL);
      bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
      bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
      n += static_cast<int>((bits * kOnes) >> 56);
    }
    band.count[static_cast<std::size_t>(c)] = n;
  }
  for (int c = 0; c < kColourCount; ++c) {
    if (band.count[static_cast<std::size_t>(c)] == 0) continue;
    const std::uint8_t* m = band.mask(c);
    // Eight columns at a time over the empty ones at either end (the masks are padded to
    // whole words with empty columns).
    auto word = [m](int at) {
      std::uint64_t v = 0;
      std::memcpy(&v, m + at, 8);
      return v;
    };
    int from = 0, to = static_cast<int>(band.stride);
    while (word(from) == 0) from += 8;
    while (m[from] == 0) ++from;
    while (word(to - 8) == 0) to -= 8;
    while (m[to - 1] == 0) --to;
    band.from[static_cast<std::size_t>(c)] = from;
    band.to[static_cast<std::size_t>(c)] = to;
  }
}

// The pixels a sixel holds: its set bits.
constexpr std::array<std::uint8_t, 64> kBitsSet = [] {
  std::array<std::uint8_t, 64> t{};
  for (int v = 0; v < 64; ++v)
    t[static_cast<std::size_t>(v)] =
        static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(v)));
  return t;
}();

int main_colour(const Band& band) {
  int fill = 0;
  for (int c = 1; c < kColourCount; ++c)
    if (band.count[static_cast<std::size_t>(c)] > band.count[static_cast<std::size_t>(fill)])
      fill = c;
  return fill;
}

// Two choices of each column's first colour, in one pass over the masks. `uniform`: a
// column whose pixels share one colour starts in it, where a run of such columns is long
// enough to pay for a change of colour; the band's main colour elsewhere. `dominant`:
// the colour with most of the column's pixels (of equals, the lowest). `most`: scratch.
void first_colours(const Band& band, int fill, int repeat, std::vector<std::uint8_t>& uniform,
                   std::vector<std::uint8_t>& dominant, std::vector<std::uint8_t>& most) {
  std::fill(uniform.begin(), uniform.end(), static_cast<std::uint8_t>(fill));
  std::fill(dominant.begin(), dominant.end(), 0);
  std::fill(most.begin(), most.end(), 0);
  for (int c = 0; c < kColourCount; ++c) {
    const std::uint8_t* m = band.mask(c);
    for (int x = band.from[static_cast<std::size_t>(c)]; x < band.to[static_cast<std::size_t>(c)];
         ++x) {
      const std::uint8_t n = kBitsSet[m[x]];
      if (n > most[static_cast<std::size_t>(x)]) {
        most[static_cast<std::size_t>(x)] = n;
        dominant[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(c);
      }
      if (m[x] == band.painted) uniform[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(c);
    }
  }
  for (int x = 0; x < band.width;) {
    int run = 1;
    while (x + run < band.width &&
           uniform[static_cast<std::size_t>(x) + static_cast<std::size_t>(run)] ==
               uniform[static_cast<std::size_t>(x)])
      ++run;
    if (run * repeat < kMinBaseRun)
      std::fill_n(uniform.begin() + x, run, static_cast<std::uint8_t>(fill));
    x += run;
  }
}

// One way to paint a band: a first pass over every column in its first colour, changing
// colour mid-row (#c) from run to run, painting either the whole column (the other
// colours then paint their pixels over it) or only that colour's own pixels; then one
// pass ($#c) for each colour with pixels left, most pixels first, runs of the same sixel,
// trailing empty columns left out. Every pixel ends in its exact colour.
// `current`: the colour selected when the band starts (a selection lasts across bands;
// -1 for none); returns the one selected at its end. `only_first`: the colour of every
// column's first pass when there is one such (it has nothing left after it), else -1.
template <typename Sink>
int paint_band(const Band& band, const std::vector<std::uint8_t>& first, bool whole_columns,
               int repeat, int current, Sink& to, int only_first = -1) {
  const int w = band.width;
  const char full = static_cast<char>(63 + band.painted);
  auto select = [&](int c) {
    if (c == current) return;
    to.put('#');
    to.put(static_cast<char>('0' + c));
    current = c;
  };
  for (int x = 0; x < w;) {
    const int c = first[static_cast<std::size_t>(x)];
    int run = 1;
    if (c == only_first)
      run = w - x;  // the whole band in one colour
    else
      while (x + run < w && first[static_cast<std::size_t>(x) + static_cast<std::size_t>(run)] == c)
        ++run;
    select(c);
    if (whole_columns) {
      to.put_run(run * repeat, full);
    } else {
      const std::uint8_t* own = band.mask(c);
      for (int i = x; i < x + run;) {
        int same = 1;
        while (i + same < x + run && own[i + same] == own[i]) ++same;
        to.put_run(same * repeat, static_cast<char>(63 + own[i]));
        i += same;
      }
    }
    x += run;
  }
  // What each colour has left to paint after the first pass (its pixels in the columns
  // whose first colour is another), worked out as it is read; most pixels first, ties by
  // colour number.
  auto left = [&](int c, int x) -> std::uint8_t {
    return first[static_cast<std::size_t>(x)] == c ? 0 : band.mask(c)[x];
  };
  std::array<int, kColourCount> order{};
  std::array<int, kColourCount> begin{}, end{};  // each colour's columns with bits left
  int passes = 0;
  for (int c = 0; c < kColourCount; ++c) {
    if (band.count[static_cast<std::size_t>(c)] == 0 || c == only_first) continue;
    int b = band.from[static_cast<std::size_t>(c)], e = band.to[static_cast<std::size_t>(c)];
    while (b < e && left(c, b) == 0) ++b;
    while (e > b && left(c, e - 1) == 0) --e;
    if (b == e) continue;
    begin[static_cast<std::size_t>(c)] = b;
    end[static_cast<std::size_t>(c)] = e;
    order[static_cast<std::size_t>(passes++)] = c;
  }
  for (int i = 1; i < passes; ++i)
    for (int j = i; j > 0; --j) {
      const int a = order[static_cast<std::size_t>(j - 1)], b = order[static_cast<std::size_t>(j)];
      if (band.count[static_cast<std::size_t>(a)] >= band.count[static_cast<std::size_t>(b)]) break;
      std::swap(order[static_cast<std::size_t>(j - 1)], order[static_cast<std::size_t>(j)]);
    }
  // The passes as lines from the band's start ($): one a colour, most pixels first; or,
  // where colours' columns do not overlap, several colours in one line left to right,
  // changing colour mid-row over the gap between them. What a colour paints is the same
  // either way; only the lines' starts, gaps and colour changes differ, so those alone
  // are weighed, and the separate lines kept unless the shared ones are shorter.
  std::array<int, kColourCount> by_begin = order;  // insertion sort: at most eight
  for (int i = 1; i < passes; ++i)
    for (int j = i;
         j > 0 && begin[static_cast<std::size_t>(by_begin[static_cast<std::size_t>(j)])] <
                      begin[static_cast<std::size_t>(by_begin[static_cast<std::size_t>(j - 1)])];
         --j)
      std::swap(by_begin[static_cast<std::size_t>(j)], by_begin[static_cast<std::size_t>(j - 1)]);
  std::array<int, kColourCount> shared{};  // each colour's line when lines are shared
  std::array<int, kColourCount> line_end{};
  int lines = 0;
  for (int i = 0; i < passes; ++i) {
    const int c = by_begin[static_cast<std::size_t>(i)];
    int l = 0;
    while (l < lines && line_end[static_cast<std::size_t>(l)] > begin[static_cast<std::size_t>(c)])
      ++l;
    if (l == lines) ++lines;
    shared[static_cast<std::size_t>(c)] = l;
    line_end[static_cast<std::size_t>(l)] = end[static_cast<std::size_t>(c)];
  }
  // Line by line, the colours of each in turn: `visit(line, colour)`.
  auto each = [&](bool share, auto visit) {
    const int count = share ? lines : passes;
    for (int l = 0; l < count; ++l)
      for (int i = 0; i < passes; ++i) {
        const int c =
            share ? by_begin[static_cast<std::size_t>(i)] : order[static_cast<std::size_t>(i)];
        if ((share ? shared[static_cast<std::size_t>(c)] : i) == l) visit(l, c);
      }
  };
  // The bytes of the structure alone: each line's $, each colour change, each lead or gap.
  auto structure = [&](bool share) {
    std::size_t bytes = 0;
    int now = current, line = -1, at = 0;
    each(share, [&](int l, int c) {
      if (l != line) {
        ++bytes;
        line = l;
        at = 0;
      }
      if (c != now) bytes += 2;
      now = c;
      const int gap = begin[static_cast<std::size_t>(c)] - at;
      if (gap > 0) bytes += static_cast<std::size_t>(run_bytes(gap * repeat));
      at = end[static_cast<std::size_t>(c)];
    });
    return bytes;
  };
  const bool share = lines < passes && structure(true) < structure(false);
  int line = -1, at = 0;
  each(share, [&](int l, int c) {
    if (l != line) {
      to.put('$');  // back to the band's start
      line = l;
      at = 0;
    }
    select(c);
    const int b = begin[static_cast<std::size_t>(c)], e = end[static_cast<std::size_t>(c)];
    if (b > at) to.put_run((b - at) * repeat, '?');  // nothing to paint up to its first
    for (int x = b; x < e;) {
      const std::uint8_t v = left(c, x);
      int run = 1;
      while (x + run < e && left(c, x + run) == v) ++run;
      to.put_run(run * repeat, static_cast<char>(63 + v));
      x += run;
    }
    at = e;
  });
  return current;
}

// The header: the introducer, raster attributes (aspect 1:1, the size in pixels; every
// pixel is painted, so what was on the screen never shows through), and the palette:
// every channel fully off or fully on, in RGB percent, white as HLS with 100% lightness
// (which is white whatever the hue and saturation, in four bytes fewer).
void put_header(std::string& out, int width, int height) {
  out += escapes::kSixelIntroducer;
  out += "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
  for (int c = 0; c < kColourCount; ++c) {
    const picture::Rgb rgb = picture::colour_rgb(static_cast<std::uint8_t>(c));
    out.append(1, '#').append(1, static_cast<char>('0' + c));
    if (rgb.r && rgb.g && rgb.b) {
      out.append(";1;0;100;0");
      continue;
    }
    out.append(";2;");
    out.append(rgb.r ? "100" : "0").append(1, ';');
    out.append(rgb.g ? "100" : "0").append(1, ';');
    out.append(rgb.b ? "100" : "0");
  }
}

// Bytes handed on at a time while streaming, at a band's start: sent while the next
// bands are painted.
constexpr std::size_t kStreamPiece = 16384;

// Sixel for an image of out_width x out_height pixels whose row y comes from row(y), a
// row of out_width / repeat colour numbers, each repeated `repeat` times across. Each
// band goes out the shortest of three ways: its main colour as the whole first pass;
// broad areas of one colour first, in whole columns; or each column's commonest colour
// first, its own pixels only (which pays where thin lines cross broad areas).
// With a sink, what is made so far goes to it at a band's start once it reaches
// kStreamPiece, and only the rest is returned.
template <typename RowOf>
std::string sixel_from_rows(int out_width, int out_height, int repeat, int clear_top,
                            RowOf picture_row, ByteSink* sink = nullptr) {
  // `clear_top` transparent rows first: the picture lower by that many pixels.
  auto row = [&](int y) -> const std::uint8_t* {
    return y < clear_top ? nullptr : picture_row(y - clear_top);
  };
  out_height += clear_top;
  std::string out;
  out.reserve(static_cast<std::size_t>(out_width) * static_cast<std::size_t>(out_height) / 16 +
              256);
  put_header(out, out_width, out_height);
  Band band;
  band.width = out_width / repeat;
  const std::size_t w = static_cast<std::size_t>(band.width);
  band.stride = (w + 7) / 8 * 8;
  band.masks.assign(kColourCount * band.stride, 0);
  std::vector<std::uint8_t> main_first(w), uniform(w), dominant(w), most(w);
  Writer writer{out};
  int current = -1;  // the colour selected
  for (int top = 0; top < out_height; top += 6) {
    if (sink != nullptr && out.size() >= kStreamPiece) sink->take(out);
    collect_band(band, top, out_height, row);
    if (band.painted == 0) {  // all transparent: nothing to paint
      if (top + 6 < out_height) out += '-';
      continue;
    }
    const int fill = main_colour(band);
    std::fill(main_first.begin(), main_first.end(), static_cast<std::uint8_t>(fill));
    const std::vector<std::uint8_t>* best = &main_first;
    bool best_whole = true;
    const int present = band.present();
    if (present > 2) {
      // Each way's bytes, and two more when it ends in another colour than the band's
      // first column starts in: the next band most likely starts there too.
      first_colours(band, fill, repeat, uniform, dominant, most);
      const int next_start = dominant[0];
      auto weigh = [&](const std::vector<std::uint8_t>& first, bool whole, int only = -1) {
        Counter c;
        const int ends = paint_band(band, first, whole, repeat, current, c, only);
        return c.bytes + (ends == next_start ? 0 : 2);
      };
      std::size_t shortest = weigh(main_first, true, fill);
      auto consider = [&](const std::vector<std::uint8_t>& first, bool whole) {
        const std::size_t bytes = weigh(first, whole);
        if (bytes < shortest) {
          shortest = bytes;
          best = &first;
          best_whole = whole;
        }
      };
      // With two colours or fewer the main colour first is as short, within a few bytes.
      if (present > 2) {
        if (uniform != main_first) consider(uniform, true);
        consider(dominant, false);
      }
    }
    current = paint_band(band, *best, best_whole, repeat, current, writer,
                         best == &main_first ? fill : -1);
    if (top + 6 < out_height) out += '-';  // next band; none after the last
  }
  out += escapes::kStringTerminator;
  return out;
}

class SixelWriter final : public PictureWriter {
 public:
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    return Drawing{prepare(where), sixel(frame, width, height, where, nullptr)};
  }
  bool draw_streamed(const picture::Frame& frame, int width, int height, const Placement& where,
                     ByteSink& sink) const override {
    std::string piece = prepare(where);
    sink.take(piece);
    std::string rest = sixel(frame, width, height, where, &sink);
    sink.take(rest);
    return true;
  }
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }

 private:
  static std::string prepare(const Placement& where) {
    return std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column);
  }
  // Only the eight colours: a shrunk frame takes the colour at each pixel's centre.
  static std::string sixel(const picture::Frame& frame, int width, int height,
                           const Placement& where, ByteSink* sink) {
    if (const int factor = picture::integer_factor(frame, width, height))
      return sixel_from_rows(
          frame.width * factor, frame.height * factor, factor, where.offset_y,
          [&](int y) { return frame.row(y / factor); }, sink);
    const picture::ScaledImage image =
        picture::scale_frame(frame, width, height, picture::Shrink::exact_colours);
    return sixel_from_rows(
        image.width, image.height, 1, where.offset_y,
        [&image](int y) {
          return image.colours().data() +
                 static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
        },
        sink);
  }
};

}  // namespace

std::string sixel_sequence(const picture::ScaledImage& image, int clear_top) {
  return sixel_from_rows(image.width, image.height, 1, clear_top, [&image](int y) {
    return image.colours().data() +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
  });
}

std::string sixel_sequence(const picture::Frame& frame, int factor, int clear_top) {
  return sixel_from_rows(frame.width * factor, frame.height * factor, factor, clear_top,
                         [&](int y) { return frame.row(y / factor); });
}

std::unique_ptr<PictureWriter> make_sixel_writer() { return std::make_unique<SixelWriter>(); }

}  // namespace protocols
