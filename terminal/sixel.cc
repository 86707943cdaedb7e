// Sixel encoding.
#include "terminal/sixel.h"

#include <algorithm>
#include <array>

#include "terminal/escapes.h"

namespace terminal {
namespace {

using picture::kColourCount;

// Sixel for an image of out_width x out_height pixels whose row y comes from row(y), a
// row of out_width / repeat colour numbers, each repeated `repeat` times across.
// A change of base colour costs about four bytes; runs shorter than this (in pixels)
// keep the band's main colour.
constexpr int kMinBaseRun = 8;

void put_run(std::string& out, int run, char ch) {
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

template <typename RowOf>
std::string sixel_from_rows(int out_width, int out_height, int repeat, RowOf row) {
  // The introducer, then raster attributes: aspect 1:1, the size in pixels. Every pixel
  // is painted, so what was on the screen never shows through.
  std::string out = std::string(escapes::kSixelIntroducer) + "\"1;1;" + std::to_string(out_width) +
                    ";" + std::to_string(out_height);
  // The palette in percent: every channel fully off or fully on.
  for (int c = 0; c < kColourCount; ++c) {
    const picture::Rgb rgb = picture::colour_rgb(static_cast<std::uint8_t>(c));
    const char digit = static_cast<char>('0' + c);
    out.append(1, '#').append(1, digit).append(";2;");
    out.append(rgb.r ? "100" : "0").append(1, ';');
    out.append(rgb.g ? "100" : "0").append(1, ';');
    out.append(rgb.b ? "100" : "0");
  }
  const int w = out_width / repeat;  // colour numbers per source row
  std::vector<std::uint8_t> column_bits(static_cast<std::size_t>(kColourCount) *
                                        static_cast<std::size_t>(w));
  // One pass of a colour over the band: runs of the same sixel, trailing empty columns
  // left out.
  auto encode_pass = [w, repeat](const std::uint8_t* bits, std::string& to) {
    int end = w;
    while (end > 0 && bits[end - 1] == 0) --end;
    for (int x = 0; x < end;) {
      int run = 1;
      while (x + run < end && bits[x + run] == bits[x]) ++run;
      put_run(to, run * repeat, static_cast<char>(63 + bits[x]));
      x += run;
    }
  };
  std::vector<std::uint8_t> base(static_cast<std::size_t>(w));  // each column's base colour
  std::vector<std::uint8_t> main_only(static_cast<std::size_t>(w));
  std::vector<std::uint8_t> rest_bits(column_bits.size());  // what a base leaves to paint
  std::string one, two;
  std::array<std::string, kColourCount> encoded;  // each pass of a band
  for (int band = 0; band < out_height; band += 6) {
    std::fill(column_bits.begin(), column_bits.end(), 0);
    std::array<int, kColourCount> count{};
    const int rows = std::min(6, out_height - band);
    for (int dy = 0; dy < rows; ++dy) {
      const std::uint8_t* source = row(band + dy);
      const auto bit = static_cast<std::uint8_t>(1 << dy);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t c = source[x] & 7;
        column_bits[static_cast<std::size_t>(c) * static_cast<std::size_t>(w) +
                    static_cast<std::size_t>(x)] |= bit;
        ++count[c];
      }
    }
    // The band's most common colour, and for each column whose six pixels share one
    // colour that colour, where a run of such columns is long enough to be worth a change
    // of colour.
    int fill = 0;
    for (int c = 1; c < kColourCount; ++c)
      if (count[static_cast<std::size_t>(c)] > count[static_cast<std::size_t>(fill)]) fill = c;
    {
      const std::uint8_t* top = row(band);
      for (int x = 0; x < w; ++x) base[static_cast<std::size_t>(x)] = top[x] & 7;
      for (int dy = 1; dy < rows; ++dy) {
        const std::uint8_t* source = row(band + dy);
        for (int x = 0; x < w; ++x)
          if ((source[x] & 7) != base[static_cast<std::size_t>(x)])
            base[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(fill);
      }
    }
    for (int x = 0; x < w;) {
      int run = 1;
      while (x + run < w &&
             base[static_cast<std::size_t>(x + run)] == base[static_cast<std::size_t>(x)])
        ++run;
      if (run * repeat < kMinBaseRun)
        std::fill_n(base.begin() + x, run, static_cast<std::uint8_t>(fill));
      x += run;
    }
    auto encode_band = [&](const std::vector<std::uint8_t>& bases, std::string& to) {
      // The base pass paints every pixel of each column in its base colour, changing colour
      // mid-row (#c) from run to run; the other colours then paint their own pixels over it,
      // most pixels first. Every pixel ends in its exact colour.
      const char full = static_cast<char>(63 + (1 << rows) - 1);
      for (int x = 0; x < w;) {
        int run = 1;
        while (x + run < w &&
               bases[static_cast<std::size_t>(x + run)] == bases[static_cast<std::size_t>(x)])
          ++run;
        to += '#';
        to += static_cast<char>('0' + bases[static_cast<std::size_t>(x)]);
        put_run(to, run * repeat, full);
        x += run;
      }
      // What each colour has left to paint after the base; the passes go most pixels first.
      std::array<int, kColourCount> order{};
      int passes = 0;
      for (int c = 0; c < kColourCount; ++c) {
        if (count[static_cast<std::size_t>(c)] == 0) continue;
        const std::uint8_t* all =
            column_bits.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(w);
        std::uint8_t* bits =
            rest_bits.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(w);
        std::uint8_t any = 0;
        for (int x = 0; x < w; ++x) {
          bits[x] = bases[static_cast<std::size_t>(x)] == c ? 0 : all[x];
          any |= bits[x];
        }
        if (any != 0) order[static_cast<std::size_t>(passes++)] = c;
      }
      for (int i = 1; i < passes; ++i)  // by pixels, most first; ties by colour number
        for (int j = i; j > 0; --j) {
          const int a = order[static_cast<std::size_t>(j - 1)],
                    b = order[static_cast<std::size_t>(j)];
          if (count[static_cast<std::size_t>(a)] >= count[static_cast<std::size_t>(b)]) break;
          std::swap(order[static_cast<std::size_t>(j - 1)], order[static_cast<std::size_t>(j)]);
        }
      for (int i = 0; i < passes; ++i) {
        const int c = order[static_cast<std::size_t>(i)];
        encoded[static_cast<std::size_t>(i)].clear();
        encode_pass(rest_bits.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(w),
                    encoded[static_cast<std::size_t>(i)]);
      }
      for (int i = 0; i < passes; ++i) {
        to += "$#";  // back to the band's start, next colour
        to += static_cast<char>('0' + order[static_cast<std::size_t>(i)]);
        to += encoded[static_cast<std::size_t>(i)];
      }
    };
    // Two ways to paint the band; the shorter goes out. One: its main colour everywhere
    // first. Two: each run of columns mostly of one colour in that colour first, changing
    // colour mid-row, which pays where a band holds several broad areas.
    std::fill(main_only.begin(), main_only.end(), static_cast<std::uint8_t>(fill));
    one.clear();
    encode_band(main_only, one);
    const auto present = std::count_if(count.begin(), count.end(), [](int n) { return n > 0; });
    // With two colours or fewer the main colour first is as short, within a few bytes.
    if (present <= 2 || base == main_only) {
      out += one;
    } else {
      two.clear();
      encode_band(base, two);
      out += two.size() < one.size() ? two : one;
    }
    if (band + 6 < out_height) out += '-';  // next band; none after the last
  }
  out += escapes::kStringTerminator;
  return out;
}

class SixelWriter final : public PictureWriter {
 public:
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    // Only the eight colours: a shrunk frame takes the colour at each pixel's centre.
    const int factor = picture::integer_factor(frame, width, height);
    const std::string sixel =
        factor != 0 ? sixel_sequence(frame, factor)
                    : sixel_sequence(picture::scale_frame(frame, width, height, true));
    return Drawing{
        std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column),
        sixel};
  }
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }
};

}  // namespace

std::string sixel_sequence(const picture::ScaledImage& image) {
  return sixel_from_rows(image.width, image.height, 1, [&image](int y) {
    return image.indexed.data() +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
  });
}

std::string sixel_sequence(const picture::Frame& frame, int factor) {
  return sixel_from_rows(frame.width * factor, frame.height * factor, factor,
                         [&](int y) { return frame.row(y / factor); });
}

std::unique_ptr<PictureWriter> make_sixel_writer() { return std::make_unique<SixelWriter>(); }

}  // namespace terminal
