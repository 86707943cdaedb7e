// zirn against chafa on the same 200 pictures, in one run, through pseudo-terminals of
// 160 x 50 cells of 10 x 20 pixels. zirn gets its keys as each picture completes and its
// queries answered as a kitty- or sixel-capable terminal would; chafa renders the same
// pictures, as PNG, at the same size (128 x 48 cells = 1280 x 960 pixels) and protocol.
// Prints time and bytes per picture for both, and the ratios; then the sixel bytes of
// flat, dithered and noise pictures at scale 1 and 2 from zirn, img2sixel and chafa.
// Never fails on a figure.
//   zirn_compare [--scale 1] [kitty|sixel ...]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/format.h"
#include "picture/png.h"
#include "picture/scale.h"
#include "protocols/sixel.h"
#include "tests/support/support.h"

namespace {

using std::chrono::milliseconds;
using zirn_test::PtyProcess;

constexpr int kPictures = 200;
// The terminal, and the picture's scale in it: 160 x 50 cells (room for 2x), or with
// --scale 1 100 x 30 cells (room for 1x only).
int kRows = 50, kColumns = 160, kPixelWidth = 1600, kPixelHeight = 1000;
const char* kChafaCells = "128x48";

std::string picture_variant(const std::string& base, int i) {
  // Planes permuted and rows rotated: every picture differs, all look like pictures.
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::string out(92160, '\0');
  const int shift = (i * 7) % 480;
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 480; ++r)
      out.replace(static_cast<std::size_t>(k * 30720 + r * 64), 64, base,
                  static_cast<std::size_t>(kOrders[i % 6][k] * 30720 + ((r + shift) % 480) * 64),
                  64);
  return out;
}

// The 640 x 480 frame zirn shows for a picture: centred in columns 64 to 575.
std::string frame_png(const std::string& picture) {
  picture::ScaledImage image;
  image.width = 640;
  image.height = 480;
  std::vector<std::uint8_t>& colours =
      image.pixels.emplace<picture::ScaledImage::Indexed>().colours;
  colours.assign(640 * 480, 0);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      colours[static_cast<std::size_t>(y * 640 + x)] =
          static_cast<std::uint8_t>(zirn_test::frame_colour(picture, x, y));
  picture::Png png = picture::encode_png(image);
  return png ? png.release() : std::string();
}

struct Measure {
  double ms_per_picture = 0;      // wall time, the pseudo-terminal's round trips included
  double cpu_ms_per_picture = 0;  // the program's own CPU time, user and system
  double bytes_per_picture = 0;
  bool ok = false;
};

// Waits for the run to end and takes its figures.
Measure finish(PtyProcess& p, std::chrono::steady_clock::time_point start, milliseconds timeout) {
  Measure m;
  if (p.wait_exit(timeout) != 0) return m;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  m.ms_per_picture = ms / kPictures;
  m.cpu_ms_per_picture = p.cpu_seconds() * 1000.0 / kPictures;
  m.bytes_per_picture = static_cast<double>(p.output().size()) / kPictures;
  m.ok = true;
  return m;
}

Measure run_zirn(const std::string& dir, const std::vector<std::string>& names, bool kitty) {
  std::vector<std::string> argv{zirn_test::zirn_binary()};
  argv.insert(argv.end(), names.begin(), names.end());
  const auto start = std::chrono::steady_clock::now();
  PtyProcess p(argv, {.cwd = dir,
                      .rows = kRows,
                      .cols = kColumns,
                      .xpixels = kPixelWidth,
                      .ypixels = kPixelHeight,
                      .env = {kitty ? "TERM=xterm-kitty" : "TERM=xterm", "PATH=/usr/bin:/bin"}});
  Measure m;
  if (!p.wait_for_text("\x1b[c", milliseconds(5000))) return m;
  p.send(kitty ? "\x1b_Gi=31;OK\x1b\\\x1b[?62;c" : "\x1b[?63;1;2;4;22c");
  // A sixel terminal is asked next how large a picture it takes.
  if (!kitty) {
    if (!p.wait_for_text("\x1b[?2;1S\x1b[c", milliseconds(5000))) return m;
    p.send("\x1b[?2;0;4096;4096S\x1b[?63;1;2;4;22c");
  }
  const std::string start_marker = kitty ? "m=0;" : "\x1bP;1q";
  std::size_t pos = 0;
  for (int i = 0; i < kPictures; ++i) {
    const bool done = p.wait_for(
        [&](const std::string& o) {
          const std::size_t s = o.find(start_marker, pos);
          if (s == std::string::npos) return false;
          const std::size_t e = o.find("\x1b\\", s);
          if (e == std::string::npos) return false;
          pos = e + 2;
          return true;
        },
        milliseconds(10000));
    if (!done) return m;
    p.send(" ");
  }
  return finish(p, start, milliseconds(10000));
}

Measure run_chafa(const std::string& dir, const std::vector<std::string>& pngs, bool kitty) {
  std::vector<std::string> argv{
      "/usr/bin/chafa", "-f", kitty ? "kitty" : "sixels", "--size", kChafaCells,
      "--animate",      "off"};
  argv.insert(argv.end(), pngs.begin(), pngs.end());
  const auto start = std::chrono::steady_clock::now();
  PtyProcess p(argv, {.cwd = dir,
                      .rows = kRows,
                      .cols = kColumns,
                      .xpixels = kPixelWidth,
                      .ypixels = kPixelHeight,
                      .env = {"TERM=xterm-256color", "PATH=/usr/bin:/bin"}});
  return finish(p, start, milliseconds(600000));
}

// The bytes a command writes to standard output.
std::size_t output_size(const std::string& command) {
  std::FILE* f = ::popen(command.c_str(), "r");
  if (f == nullptr) return 0;
  char buf[65536];
  std::size_t n = 0, total = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) total += n;
  ::pclose(f);
  return total;
}

// Sixel bytes for flat, dithered, bit-pattern and noise pictures at scale 1 and 2: zirn's
// encoder, img2sixel and chafa on the same frame.
void sixel_sizes(const std::string& dir, const std::vector<std::string>& bases) {
  std::vector<std::pair<std::string, std::string>> pictures = {
      {"testcard (flat)", bases[0]}, {"gradient (dithered)", bases[1]}, {"bitorder", bases[2]}};
  std::string noise(picture::kPictureBytes, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245U + 12345U;
    c = static_cast<char>(x >> 24);
  }
  pictures.emplace_back("noise", noise);
  const bool have_img2sixel = output_size("command -v img2sixel") > 0;
  std::printf("\nsixel bytes per picture\n");
  std::printf("%-20s %5s %10s %10s %10s\n", "picture", "scale", "zirn", "img2sixel", "chafa");
  for (const auto& [name, bytes] : pictures) {
    const picture::Frame frame = picture::screen_frame(picture::decode_picture(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    for (int scale : {1, 2}) {
      const std::size_t zirn = protocols::sixel_sequence(frame, scale).size();
      const std::string png = dir + "/sizes.png";
      if (const picture::Png bytes = picture::encode_png(frame, scale))
        std::ofstream(png, std::ios::binary) << *bytes;
      const std::size_t img2sixel = have_img2sixel ? output_size("img2sixel '" + png + "'") : 0;
      const std::string cells = scale == 1 ? "64x24" : "128x48";
      PtyProcess p({"/usr/bin/chafa", "-f", "sixels", "--size", cells, "--animate", "off", png},
                   {.cwd = dir,
                    .rows = kRows,
                    .cols = kColumns,
                    .xpixels = kPixelWidth,
                    .ypixels = kPixelHeight,
                    .env = {"TERM=xterm-256color", "PATH=/usr/bin:/bin"}});
      (void)p.wait_exit(milliseconds(60000));
      std::printf("%-20s %5d %10zu %10zu %10zu\n", name.c_str(), scale, zirn, img2sixel,
                  p.output().size());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes;
  int shown_scale = 2;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--scale" && i + 1 < argc && std::string(argv[i + 1]) == "1") {
      shown_scale = 1;
      kRows = 30;
      kColumns = 100;
      kPixelWidth = 1000;
      kPixelHeight = 600;
      kChafaCells = "64x24";
      ++i;
      continue;
    }
    modes.emplace_back(argv[i]);
  }
  if (modes.empty()) modes = {"kitty", "sixel"};

  zirn_test::TempDir dir;
  std::vector<std::string> bases;
  for (const char* s : {"testcard.pic", "gradient.pic", "bitorder.pic"})
    bases.push_back(zirn_test::read_file(zirn_test::samples_dir() + "/" + s));
  std::vector<std::string> names, pngs;
  for (int i = 0; i < kPictures; ++i) {
    const std::string pic = picture_variant(bases[static_cast<std::size_t>(i % 3)], i);
    std::string stem = "p";
    stem += std::to_string(i);
    names.push_back(stem + ".pic");
    pngs.push_back(stem + ".png");
    dir.write(names.back(), pic);
    dir.write(pngs.back(), frame_png(pic));
  }

  std::printf("%d pictures, %d x %d pixels each, terminal %d x %d cells of 10 x 20\n", kPictures,
              640 * shown_scale, 480 * shown_scale, kColumns, kRows);
  std::printf("%-6s %-6s %12s %12s %14s\n", "mode", "tool", "wall ms/pic", "cpu ms/pic",
              "bytes/picture");
  for (const std::string& mode : modes) {
    const bool kitty = mode == "kitty";
    const Measure z = run_zirn(dir.path(), names, kitty);
    const Measure c = run_chafa(dir.path(), pngs, kitty);
    std::printf("%-6s %-6s %12.3f %12.3f %14.0f%s\n", mode.c_str(), "zirn", z.ms_per_picture,
                z.cpu_ms_per_picture, z.bytes_per_picture, z.ok ? "" : "  (failed)");
    std::printf("%-6s %-6s %12.3f %12.3f %14.0f%s\n", mode.c_str(), "chafa", c.ms_per_picture,
                c.cpu_ms_per_picture, c.bytes_per_picture, c.ok ? "" : "  (failed)");
    if (z.ok && c.ok)
      std::printf("%-6s ratio  wall %.3f  cpu %.3f  bytes %.4f   (zirn / chafa)\n", mode.c_str(),
                  z.ms_per_picture / c.ms_per_picture, z.cpu_ms_per_picture / c.cpu_ms_per_picture,
                  z.bytes_per_picture / c.bytes_per_picture);
  }
  if (shown_scale == 2) sixel_sizes(dir.path(), bases);
  return 0;
}
