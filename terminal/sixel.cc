// Sixel encoding.
#include "terminal/sixel.h"

#include <algorithm>
#include <array>

#include "terminal/escapes.h"
#include "terminal/tmux.h"

namespace terminal {
namespace {

using picture::kColourCount;

// Sixel for an image of out_width x out_height pixels whose row y comes from row(y), a
// row of out_width / repeat colour numbers, each repeated `repeat` times across.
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
  auto put_run = [&out](int run, char ch) {
    if (run > 3) {
      out += '!';
      out += std::to_string(run);
      out += ch;
    } else {
      out.append(static_cast<std::size_t>(run), ch);
    }
  };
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
    // The band's most common colour paints the whole band in one run; the others then
    // paint their own pixels over it. Every pixel ends in its exact colour.
    const int fill = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    out += '#';
    out += static_cast<char>('0' + fill);
    put_run(out_width, static_cast<char>(63 + (1 << rows) - 1));
    for (int c = 0; c < kColourCount; ++c) {
      if (c == fill || count[static_cast<std::size_t>(c)] == 0) continue;
      out += "$#";  // back to the band's start, next colour
      out += static_cast<char>('0' + c);
      const std::uint8_t* bits =
          column_bits.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(w);
      int end = w;  // trailing empty columns need not be sent
      while (end > 0 && bits[end - 1] == 0) --end;
      for (int x = 0; x < end;) {
        int run = 1;
        while (x + run < end && bits[x + run] == bits[x]) ++run;
        put_run(run * repeat, static_cast<char>(63 + bits[x]));
        x += run;
      }
    }
    if (band + 6 < out_height) out += '-';  // next band; none after the last
  }
  out += escapes::kStringTerminator;
  return out;
}

class SixelWriter final : public PictureWriter {
 public:
  explicit SixelWriter(bool passthrough) : passthrough_(passthrough) {}
  std::string draw(const picture::Frame& frame, int width, int height,
                   const Placement& where) const override {
    // Only the eight colours: a shrunk frame takes the colour at each pixel's centre.
    const int factor = picture::integer_factor(frame, width, height);
    const std::string sixel =
        factor != 0 ? sixel_sequence(frame, factor)
                    : sixel_sequence(picture::scale_frame(frame, width, height, true));
    return std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column) +
           (passthrough_ ? tmux_wrap(sixel) : sixel);
  }
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }

 private:
  bool passthrough_;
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

std::unique_ptr<PictureWriter> make_sixel_writer(bool passthrough) {
  return std::make_unique<SixelWriter>(passthrough);
}

}  // namespace terminal
