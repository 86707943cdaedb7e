// Half-block symbols.
#include "protocols/symbols.h"

#include <array>
#include <optional>

#include "protocols/escapes.h"

namespace protocols {
namespace {

using picture::Rgb;

// Our colour numbers in the terminal's basic order (black red green yellow blue magenta
// cyan white).
constexpr std::array<int, 8> kAnsiIndex = {0, 4, 1, 5, 2, 6, 3, 7};

// "0" to "255", for SGR parameters without formatting a number each time.
const std::array<std::string, 256>& decimal() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = std::to_string(i);
    return t;
  }();
  return table;
}

void append_colour(std::string& out, Rgb c, Protocol protocol, bool foreground) {
  const auto& dec = decimal();
  switch (protocol) {
    case Protocol::symbols_truecolor:
      out += foreground ? "38;2;" : "48;2;";
      out.append(dec[c.r]).append(1, ';').append(dec[c.g]).append(1, ';').append(dec[c.b]);
      return;
    case Protocol::symbols_256: {
      // The colour cube's corners: level 5 is 255, level 0 is 0.
      const int index = 16 + 36 * (c.r ? 5 : 0) + 6 * (c.g ? 5 : 0) + (c.b ? 5 : 0);
      out += foreground ? "38;5;" : "48;5;";
      out += dec[static_cast<std::size_t>(index)];
      return;
    }
    default: {
      // The eight basic colours, the set every colour terminal has.
      const int colour = (c.b ? 1 : 0) | (c.r ? 2 : 0) | (c.g ? 4 : 0);
      const int ansi = kAnsiIndex[static_cast<std::size_t>(colour)];
      out += std::to_string((foreground ? 30 : 40) + ansi);
      return;
    }
  }
}

class SymbolsWriter final : public PictureWriter {
 public:
  explicit SymbolsWriter(Protocol protocol) : protocol_(protocol) {}
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    // Only 24-bit colour can show the blend of a smooth shrink.
    const picture::Shrink shrink = protocol_ == Protocol::symbols_truecolor
                                       ? picture::Shrink::averaged
                                       : picture::Shrink::exact_colours;
    return Drawing{
        std::string(escapes::kEraseDisplay),
        symbols_sequence(picture::scale_frame(frame, width, height, shrink), protocol_, where)};
  }
  std::string erase() const override {
    return std::string(escapes::kSgrReset) + std::string(escapes::kEraseDisplay);
  }
  // Cut between two cells: no string is open, only the colours are the cell's.
  std::string close_cut_short() const override { return std::string(escapes::kSgrReset); }

 private:
  Protocol protocol_;
};

}  // namespace

std::string symbols_sequence(const picture::ScaledImage& image, Protocol protocol,
                             const Placement& where) {
  // Each cell shows two pixels: the upper as the foreground of U+2580 UPPER HALF BLOCK, the
  // lower as the background; a cell of one colour is a space on that background.
  std::string out;
  const int cells_down = (image.height + 1) / 2;
  for (int cy = 0; cy < cells_down; ++cy) {
    out += escapes::cursor_position(where.row + cy, where.column);
    std::optional<Rgb> fg, bg;  // what the terminal is set to in this row
    for (int x = 0; x < image.width; ++x) {
      const Rgb top = image.pixel(x, 2 * cy);
      const Rgb bottom = 2 * cy + 1 < image.height ? image.pixel(x, 2 * cy + 1) : Rgb{};
      std::string sgr;
      if (top != bottom && fg != top) {
        append_colour(sgr, top, protocol, true);
        fg = top;
      }
      if (bg != bottom) {
        if (!sgr.empty()) sgr += ';';
        append_colour(sgr, bottom, protocol, false);
        bg = bottom;
      }
      if (!sgr.empty()) out.append(escapes::kSgrStart).append(sgr).append(1, 'm');
      if (top == bottom)
        out += ' ';
      else
        out += "\xe2\x96\x80";
    }
    out += escapes::kSgrReset;
  }
  return out;
}

std::unique_ptr<PictureWriter> make_symbols_writer(Protocol protocol) {
  return std::make_unique<SymbolsWriter>(protocol);
}

}  // namespace protocols
