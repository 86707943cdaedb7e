// The picture writers.
#include "platform/picture_protocols.h"

#include <algorithm>
#include <array>
#include <optional>

namespace platform {
namespace {

constexpr std::size_t kKittyChunk = 4096;  // base64 bytes per chunk, the protocol's maximum
const std::string kClearScreen = "\x1b[2J";
const std::string kKittyDeleteAll = "\x1b_Ga=d,d=A,q=2\x1b\\";

std::string move_to(int column, int row) {
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// The integer scale factor that takes the frame to width x height, or 0 when none does.
int integer_factor(const Frame& frame, int width, int height) {
  if (frame.width <= 0 || frame.height <= 0) return 0;
  const int k = width / frame.width;
  return k >= 1 && width == k * frame.width && height == k * frame.height ? k : 0;
}

// The frame as a PNG of width x height: indexed and exact when scaled by an integer
// factor, RGB when it had to shrink smoothly.
std::string frame_png(const Frame& frame, int width, int height) {
  if (const int k = integer_factor(frame, width, height)) return encode_png(frame, k);
  return encode_png(scale_frame(frame, width, height, false));
}

class KittyWriter final : public PictureWriter {
 public:
  explicit KittyWriter(bool passthrough) : passthrough_(passthrough) {}
  std::string draw(const Frame& frame, int width, int height,
                   const Placement& where) const override {
    return erase() + move_to(where.column, where.row) +
           kitty_sequence(frame_png(frame, width, height), passthrough_);
  }
  std::string erase() const override {
    return passthrough_ ? tmux_wrap(kKittyDeleteAll) : kKittyDeleteAll;
  }

 private:
  bool passthrough_;
};

class Iterm2Writer final : public PictureWriter {
 public:
  explicit Iterm2Writer(bool passthrough) : passthrough_(passthrough) {}
  std::string draw(const Frame& frame, int width, int height,
                   const Placement& where) const override {
    return kClearScreen + move_to(where.column, where.row) +
           iterm2_sequence(frame_png(frame, width, height), width, height, passthrough_);
  }
  std::string erase() const override { return kClearScreen; }

 private:
  bool passthrough_;
};

class SixelWriter final : public PictureWriter {
 public:
  explicit SixelWriter(bool passthrough) : passthrough_(passthrough) {}
  std::string draw(const Frame& frame, int width, int height,
                   const Placement& where) const override {
    // Only the eight colours: a shrunk frame takes the colour at each pixel's centre.
    const int factor = integer_factor(frame, width, height);
    const std::string sixel = factor != 0 ? sixel_sequence(frame, factor)
                                          : sixel_sequence(scale_frame(frame, width, height, true));
    return kClearScreen + move_to(where.column, where.row) +
           (passthrough_ ? tmux_wrap(sixel) : sixel);
  }
  std::string erase() const override { return kClearScreen; }

 private:
  bool passthrough_;
};

class SymbolsWriter final : public PictureWriter {
 public:
  explicit SymbolsWriter(Protocol protocol) : protocol_(protocol) {}
  std::string draw(const Frame& frame, int width, int height,
                   const Placement& where) const override {
    // Only 24-bit colour can show the blend of a smooth shrink.
    const bool exact = protocol_ != Protocol::symbols_truecolor;
    return kClearScreen +
           symbols_sequence(scale_frame(frame, width, height, exact), protocol_, where);
  }
  std::string erase() const override { return "\x1b[0m" + kClearScreen; }

 private:
  Protocol protocol_;
};

// Our colour numbers in the terminal's basic order (black red green yellow blue magenta
// cyan white).
constexpr std::array<int, 8> kAnsiIndex = {0, 4, 1, 5, 2, 6, 3, 7};

void append_colour(std::string& out, Rgb c, Protocol protocol, bool foreground) {
  switch (protocol) {
    case Protocol::symbols_truecolor:
      out += foreground ? "38;2;" : "48;2;";
      out += std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
      return;
    case Protocol::symbols_256: {
      // The colour cube's corners: level 5 is 255, level 0 is 0.
      const int index = 16 + 36 * (c.r ? 5 : 0) + 6 * (c.g ? 5 : 0) + (c.b ? 5 : 0);
      out += foreground ? "38;5;" : "48;5;";
      out += std::to_string(index);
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

}  // namespace

std::string_view protocol_name(Protocol p) {
  switch (p) {
    case Protocol::kitty:
      return "kitty";
    case Protocol::iterm2:
      return "iterm2";
    case Protocol::sixel:
      return "sixel";
    case Protocol::symbols_truecolor:
      return "symbols-truecolor";
    case Protocol::symbols_256:
      return "symbols-256";
    case Protocol::symbols_basic:
      return "symbols-basic";
  }
  return "?";
}

bool is_symbols(Protocol p) {
  return p == Protocol::symbols_truecolor || p == Protocol::symbols_256 ||
         p == Protocol::symbols_basic;
}

std::string tmux_wrap(std::string_view sequence) {
  std::string out = "\x1bPtmux;";
  for (char c : sequence) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += "\x1b\\";
  return out;
}

std::string kitty_sequence(std::string_view png, bool passthrough) {
  const std::string data = base64_encode(png);
  std::string out;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(kKittyChunk, data.size() - at);
    const bool last = at + n >= data.size();
    std::string chunk = "\x1b_G";
    // Transmit and show a PNG; no replies; the cursor stays where it is.
    if (first) chunk += "a=T,f=100,q=2,C=1,";
    chunk += last ? "m=0;" : "m=1;";
    chunk.append(data, at, n);
    chunk += "\x1b\\";
    out += passthrough ? tmux_wrap(chunk) : chunk;
    at += n;
    first = false;
  } while (at < data.size());
  return out;
}

std::string iterm2_sequence(std::string_view png, int width, int height, bool passthrough) {
  std::string out = "\x1b]1337;File=inline=1;size=" + std::to_string(png.size()) +
                    ";width=" + std::to_string(width) + "px;height=" + std::to_string(height) +
                    "px;preserveAspectRatio=0:" + base64_encode(png) + "\a";
  return passthrough ? tmux_wrap(out) : out;
}

namespace {

// Sixel for an image of out_width x out_height pixels whose row y comes from row(y), a
// row of out_width / repeat colour numbers, each repeated `repeat` times across.
template <typename RowOf>
std::string sixel_from_rows(int out_width, int out_height, int repeat, RowOf row) {
  // DCS P1=0 (aspect 2:1 by default, overridden by the raster attributes), P2=1 (pixels
  // not painted stay as they are; we paint every pixel), then raster attributes 1:1.
  std::string out =
      "\x1bP0;1;0q\"1;1;" + std::to_string(out_width) + ";" + std::to_string(out_height);
  // The palette in percent: every channel fully off or fully on.
  for (int c = 0; c < kColourCount; ++c) {
    const Rgb rgb = colour_rgb(static_cast<std::uint8_t>(c));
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
  out += "\x1b\\";
  return out;
}

}  // namespace

std::string sixel_sequence(const ScaledImage& image) {
  return sixel_from_rows(image.width, image.height, 1, [&image](int y) {
    return image.indexed.data() +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
  });
}

std::string sixel_sequence(const Frame& frame, int factor) {
  return sixel_from_rows(frame.width * factor, frame.height * factor, factor, [&](int y) {
    return frame.pixels.data() +
           static_cast<std::size_t>(y / factor) * static_cast<std::size_t>(frame.width);
  });
}

std::string symbols_sequence(const ScaledImage& image, Protocol protocol, const Placement& where) {
  // Each cell shows two pixels: the upper as the foreground of U+2580 UPPER HALF BLOCK, the
  // lower as the background; a cell of one colour is a space on that background.
  std::string out;
  const int cells_down = (image.height + 1) / 2;
  for (int cy = 0; cy < cells_down; ++cy) {
    out += move_to(where.column, where.row + cy);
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
      if (!sgr.empty()) out += "\x1b[" + sgr + "m";
      if (top == bottom)
        out += ' ';
      else
        out += "\xe2\x96\x80";
    }
    out += "\x1b[0m";
  }
  return out;
}

std::unique_ptr<PictureWriter> make_picture_writer(Protocol protocol, bool passthrough) {
  switch (protocol) {
    case Protocol::kitty:
      return std::make_unique<KittyWriter>(passthrough);
    case Protocol::iterm2:
      return std::make_unique<Iterm2Writer>(passthrough);
    case Protocol::sixel:
      return std::make_unique<SixelWriter>(passthrough);
    default:
      return std::make_unique<SymbolsWriter>(protocol);
  }
}

}  // namespace platform
