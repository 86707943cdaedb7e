// zirn against chafa, timg and img2sixel (sixel only) on the same mix of 60 pictures
// (colour bars, noise, photographs dithered by zirn-convert: bench/mix.h), in one run,
// through pseudo-terminals of 160 x 50 cells of 10 x 20 pixels; and against the floor:
// cat of zirn's own output into the same pseudo-terminal, all of it, its first picture
// timed inside that run; zirn and its floor run 7 times in turn, and their figures are
// medians, each run timed to the program's exit. zirn gets its keys as each picture completes and
// its queries answered as a kitty- or sixel-capable terminal would; the others render the same
// pictures, as PNG, at the same size (128 x 48 cells = 1280 x 960 pixels) and protocol. Prints wall
// and CPU time and bytes per picture, the first picture's time, what each output drew (a
// tool asked for sixel may print symbols instead: Debian's timg 1.4.5 has no sixel, and
// its -ps gives quarter blocks with status 0), and the ratios, only against a tool that
// drew what zirn drew; then the
// sixel bytes of flat, dithered and noise pictures at scale 1 and 2 from zirn, img2sixel
// and chafa; last, the goals as ratios for each mode and scale: CPU per picture against
// chafa's (at most 0.1), wall time and the first picture's against the floor's (at most
// 1.5 each). Without --scale, both scales. Never fails on a figure.
//
// Beside the floor, an ideal viewer: zirn's own output written back picture by picture,
// each picture at once when its key comes, with
// nothing to read, render or encode (bench/replay.cc). What it takes beyond the floor is
// the pseudo-terminal's round trip for each key, which cat never pays and no viewer can
// avoid; its wall time against the floor's is printed beside zirn's ("ideal").
//   zirn_compare [--scale 1|2] [kitty|sixel ...]
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/mix.h"
#include "picture/format.h"
#include "picture/png.h"
#include "picture/scale.h"
#include "protocols/sixel.h"
#include "tests/support/support.h"

namespace {

using std::chrono::milliseconds;
using zirn_test::PtyProcess;

constexpr int kPictures = 60;
constexpr int kRounds = 7;  // runs of zirn and of its floor, in turn, for each mode
// The terminal, and the picture's scale in it (set_scale).
int kRows = 50, kColumns = 160, kPixelWidth = 1600, kPixelHeight = 1000;
const char* kChafaCells = "128x48";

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
  double first_ms = 0;            // from the program's start (zirn: its queries answered at
                                  // once) to the first picture's last byte; 0: not measured
  double ms_per_picture = 0;      // wall time, the pseudo-terminal's round trips included
  double cpu_ms_per_picture = 0;  // the program's own CPU time, user and system
  double bytes_per_picture = 0;
  std::string drew;  // what the output holds: what_drew
  bool ok = false;
};

// What a program's output draws, by the sequences in it: a program asked for sixel may
// fall back to symbols with status 0 (Debian's timg 1.4.5, built without sixel, prints
// quarter blocks for -ps), and its figures are then not a sixel encoder's.
std::string what_drew(const std::string& out) {
  // A kitty image sent, not asked about: zirn's detection asks with a=q, whatever it draws.
  for (std::size_t p = out.find("\x1b_G"); p != std::string::npos; p = out.find("\x1b_G", p + 3)) {
    const std::string keys = out.substr(p + 3, out.find_first_of(";\x1b", p + 3) - (p + 3));
    if (keys.find("a=q") == std::string::npos) return "kitty";
  }
  for (std::size_t p = out.find("\x1bP"); p != std::string::npos; p = out.find("\x1bP", p + 2)) {
    // DCS P1;P2;P3 q: a sixel image.
    const std::size_t q = out.find_first_not_of("0123456789;", p + 2);
    if (q != std::string::npos && out[q] == 'q') return "sixel";
  }
  if (out.find("\x1b]1337;File=") != std::string::npos) return "iTerm2";
  // U+2596..U+259F (quadrants), U+258C and U+2590 (left and right halves): quarter blocks;
  // U+2580 and U+2584 alone (upper and lower halves): half blocks.
  bool half = false;
  for (std::size_t p = out.find("\xe2\x96"); p != std::string::npos && p + 2 < out.size();
       p = out.find("\xe2\x96", p + 3)) {
    const auto c = static_cast<unsigned char>(out[p + 2]);
    if ((c >= 0x96 && c <= 0x9f) || c == 0x8c || c == 0x90) return "quarter blocks";
    if (c == 0x80 || c == 0x84) half = true;
  }
  return half ? "half blocks" : "no picture";
}

// The moment the program ends, its output read meanwhile: the pidfd wakes the wait at
// the exit itself. PtyProcess::wait_exit looks every 10 ms and then waits 20 ms more for
// late output, some 30 ms a run that both zirn and the floor would otherwise pay, as much
// as ten of the floor's pictures. Nothing on the timeout or when no pidfd is had.
std::optional<std::chrono::steady_clock::time_point> wait_end(PtyProcess& p, milliseconds timeout) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid(), 0));
  if (pidfd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::chrono::steady_clock::time_point> end;
  while (!end && std::chrono::steady_clock::now() < deadline) {
    std::array<pollfd, 2> ready{pollfd{p.master(), POLLIN, 0}, pollfd{pidfd, POLLIN, 0}};
    if (::poll(ready.data(), ready.size(), 100) < 0) break;
    // Output first: what the program wrote before it ended is drained as it arrives.
    if ((ready[0].revents & POLLIN) != 0) p.pump(milliseconds(0));
    if ((ready[1].revents & POLLIN) != 0) end = std::chrono::steady_clock::now();
  }
  ::close(pidfd);
  return end;
}

// Waits for the run to end and takes its figures: wall time to the program's exit; the
// output and status reaped after, untimed.
Measure finish(PtyProcess& p, std::chrono::steady_clock::time_point start, milliseconds timeout) {
  Measure m;
  const auto end = wait_end(p, timeout);
  if (p.wait_exit(timeout) != 0 || !end) return m;
  const double ms = std::chrono::duration<double, std::milli>(*end - start).count();
  m.ms_per_picture = ms / kPictures;
  m.cpu_ms_per_picture = p.cpu_seconds() * 1000.0 / kPictures;
  m.bytes_per_picture = static_cast<double>(p.output().size()) / kPictures;
  m.drew = what_drew(p.output());
  m.ok = true;
  return m;
}

// zirn's whole output, for the floor, and where its first picture ends in it.
struct ZirnOutput {
  std::string bytes;
  std::size_t first_end = 0;
};

// zirn, or the ideal viewer, given its keys as each picture completes and its queries
// answered.
Measure run_viewer(const std::string& dir, const std::vector<std::string>& argv, bool kitty,
                   ZirnOutput& kept) {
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
    if (!p.wait_for_text("\x1b[?2;1;0S\x1b[c", milliseconds(5000))) return m;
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
    if (i == 0) {
      m.first_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      kept.first_end = pos;
    }
    p.send(" ");
  }
  const double first = m.first_ms;
  m = finish(p, start, milliseconds(10000));
  m.first_ms = first;
  kept.bytes = p.output();
  return m;
}

Measure run_zirn(const std::string& dir, const std::vector<std::string>& names, bool kitty,
                 ZirnOutput& kept) {
  std::vector<std::string> argv{zirn_test::zirn_binary()};
  argv.insert(argv.end(), names.begin(), names.end());
  return run_viewer(dir, argv, kitty, kept);
}

// The floor: cat of zirn's output into a pseudo-terminal of the same size, read as
// zirn's is; its first picture timed within the one run, from cat's start to the arrival
// of byte `first_end`, as zirn's is from its start. Read here, read by read, to time it:
// PtyProcess's wait reads all there is before it looks, and cat never pauses.
Measure run_cat(const std::string& file, std::size_t size, std::size_t first_end) {
  const auto start = std::chrono::steady_clock::now();
  PtyProcess p({"/bin/cat", file}, {.rows = kRows,
                                    .cols = kColumns,
                                    .xpixels = kPixelWidth,
                                    .ypixels = kPixelHeight,
                                    .env = {"TERM=xterm", "PATH=/usr/bin:/bin"}});
  std::size_t got = 0;
  auto first = start;
  char buf[65536];
  while (got < size) {
    pollfd ready{p.master(), POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) break;
    const ssize_t n = ::read(p.master(), buf, sizeof buf);
    if (n <= 0) break;
    if (got < first_end && got + static_cast<std::size_t>(n) >= first_end)
      first = std::chrono::steady_clock::now();
    got += static_cast<std::size_t>(n);
  }
  Measure m = finish(p, start, milliseconds(60000));
  m.bytes_per_picture = static_cast<double>(got + p.output().size()) / kPictures;
  m.first_ms = std::chrono::duration<double, std::milli>(first - start).count();
  m.ok = m.ok && got >= first_end;
  return m;
}

// Another tool on the PNGs: argv before the names.
Measure run_tool(const std::string& dir, std::vector<std::string> argv,
                 const std::vector<std::string>& pngs) {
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

// A figure printed right-aligned in `width` columns, or "–" where it was not measured.
std::string cell(double value, int width, int precision, bool measured) {
  if (!measured) return std::string(static_cast<std::size_t>(width - 1), ' ') + "–";
  char text[64];
  std::snprintf(text, sizeof text, "%*.*f", width, precision, value);
  return text;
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
  const bool have_img2sixel = zirn_test::output_size("command -v img2sixel") > 0;
  std::printf("\nsixel bytes per picture\n");
  std::printf("%-20s %5s %10s %10s %10s\n", "picture", "scale", "zirn", "img2sixel", "chafa");
  for (const auto& [name, file] : pictures) {
    const picture::Frame frame = picture::screen_frame(
        picture::decode_picture({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}));
    for (int scale : {1, 2}) {
      const std::size_t zirn = protocols::sixel_sequence(frame, scale).size();
      const std::string png = dir + "/sizes.png";
      if (const picture::Png bytes = picture::encode_png(frame, scale))
        std::ofstream(png, std::ios::binary) << *bytes;
      const std::size_t img2sixel =
          have_img2sixel ? zirn_test::output_size("img2sixel '" + png + "'") : 0;
      const std::string cells = scale == 1 ? "64x24" : "128x48";
      PtyProcess p({"/usr/bin/chafa", "-f", "sixels", "--size", cells, "--animate", "off", png},
                   {.cwd = dir,
                    .rows = kRows,
                    .cols = kColumns,
                    .xpixels = kPixelWidth,
                    .ypixels = kPixelHeight,
                    .env = {"TERM=xterm-256color", "PATH=/usr/bin:/bin"}});
      const bool chafa_ok = p.wait_exit(milliseconds(60000)) == 0;
      std::printf("%-20s %5d %10zu %s %s\n", name.c_str(), scale, zirn,
                  cell(static_cast<double>(img2sixel), 10, 0, have_img2sixel).c_str(),
                  cell(static_cast<double>(p.output().size()), 10, 0, chafa_ok).c_str());
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each figure's median over the runs; failed if any run failed.
Measure median_of(const std::vector<Measure>& runs) {
  auto of = [&runs](double Measure::*field) {
    std::vector<double> v;
    for (const Measure& m : runs) v.push_back(m.*field);
    return median(v);
  };
  Measure m;
  m.first_ms = of(&Measure::first_ms);
  m.ms_per_picture = of(&Measure::ms_per_picture);
  m.cpu_ms_per_picture = of(&Measure::cpu_ms_per_picture);
  m.bytes_per_picture = of(&Measure::bytes_per_picture);
  m.drew = runs.empty() ? "" : runs.front().drew;
  m.ok = std::all_of(runs.begin(), runs.end(), [](const Measure& r) { return r.ok; });
  return m;
}

// One goal's figures: zirn's CPU per picture against chafa's, its wall time and first
// picture's against the floor's.
struct Goals {
  std::string mode;
  int scale = 0;
  double cpu = 0, wall = 0, first = 0;
  double ideal_wall = 0;  // the ideal viewer's wall time against the floor's, for scale
  bool ok = false;
};

// The terminal for pictures shown at `scale`: 160 x 50 cells (room for 2x), or 100 x 30
// (room for 1x only).
void set_scale(int scale) {
  if (scale == 1) {
    kRows = 30;
    kColumns = 100;
    kPixelWidth = 1000;
    kPixelHeight = 600;
    kChafaCells = "64x24";
  } else {
    kRows = 50;
    kColumns = 160;
    kPixelWidth = 1600;
    kPixelHeight = 1000;
    kChafaCells = "128x48";
  }
}

std::vector<Goals> run_scale(int shown_scale, const std::vector<std::string>& modes,
                             zirn_test::TempDir& dir, const std::vector<std::string>& names,
                             const std::vector<std::string>& pngs) {
  set_scale(shown_scale);
  std::vector<Goals> goals;
  const bool have_timg = zirn_test::output_size("command -v timg") > 0;
  const bool have_img2sixel = zirn_test::output_size("command -v img2sixel") > 0;
  const std::string width = std::to_string(640 * shown_scale);

  std::printf(
      "%d pictures (bars, noise, dithered photographs), %d x %d pixels each, "
      "terminal %d x %d cells of 10 x 20\n",
      kPictures, 640 * shown_scale, 480 * shown_scale, kColumns, kRows);
  std::printf("%-6s %-9s %12s %12s %14s %12s  %s\n", "mode", "tool", "wall ms/pic", "cpu ms/pic",
              "bytes/picture", "first ms", "drew");
  // A figure not measured (a tool's first picture, which only zirn's and the floor's
  // runs time) or of a failed run is "–", never a 0.
  auto row = [](const std::string& mode, const char* tool, const Measure& m) {
    std::printf("%-6s %-9s %s %s %s %s  %s%s\n", mode.c_str(), tool,
                cell(m.ms_per_picture, 12, 3, m.ok).c_str(),
                cell(m.cpu_ms_per_picture, 12, 3, m.ok).c_str(),
                cell(m.bytes_per_picture, 14, 0, m.ok).c_str(),
                cell(m.first_ms, 12, 3, m.ok && m.first_ms > 0).c_str(),
                m.ok ? m.drew.c_str() : "–", m.ok ? "" : "  (failed)");
  };
  // Ratios only of like with like: a tool that drew something else than the mode asks
  // (timg's quarter blocks for sixel) is said so, not compared.
  auto ratio = [](const std::string& mode, const char* against, const Measure& z,
                  const Measure& o) {
    if (!z.ok || !o.ok) return;
    if (o.drew != mode) {
      std::printf("%-6s zirn / %-9s not compared: %s drew %s, not %s\n", mode.c_str(), against,
                  against, o.drew.c_str(), mode.c_str());
      return;
    }
    std::printf("%-6s zirn / %-9s wall %7.3f  cpu %7.3f  bytes %7.4f", mode.c_str(), against,
                z.ms_per_picture / o.ms_per_picture, z.cpu_ms_per_picture / o.cpu_ms_per_picture,
                z.bytes_per_picture / o.bytes_per_picture);
    if (o.first_ms > 0) std::printf("  first %7.3f", z.first_ms / o.first_ms);
    std::printf("\n");
  };
  for (const std::string& mode : modes) {
    const bool kitty = mode == "kitty";
    // zirn and its floor in turn, kRounds times: a busy moment of the machine falls on
    // both alike. Each figure is the median of its rounds; the goals' ratios the median of
    // each round's own ratio, zirn's run against the floor's right after it.
    std::vector<Measure> zs, floors, ideals;
    std::vector<double> walls, firsts, ideal_walls;
    for (int r = 0; r < kRounds; ++r) {
      ZirnOutput out;
      zs.push_back(run_zirn(dir.path(), names, kitty, out));
      dir.write("floor.out", out.bytes);
      floors.push_back(run_cat(dir.file("floor.out"), out.bytes.size(), out.first_end));
      walls.push_back(zs.back().ms_per_picture / floors.back().ms_per_picture);
      firsts.push_back(zs.back().first_ms / floors.back().first_ms);
      ZirnOutput replayed;
      ideals.push_back(run_viewer(dir.path(),
                                  {ZIRN_REPLAY, dir.file("floor.out"), kitty ? "kitty" : "sixel"},
                                  kitty, replayed));
      ideal_walls.push_back(ideals.back().ms_per_picture / floors.back().ms_per_picture);
    }
    const Measure z = median_of(zs), ideal = median_of(ideals);
    Measure floor = median_of(floors);
    floor.drew = z.drew;  // zirn's own output, read by the floor's run itself
    const Measure c = run_tool(dir.path(),
                               {"/usr/bin/chafa", "-f", kitty ? "kitty" : "sixels", "--size",
                                kChafaCells, "--animate", "off"},
                               pngs);
    Measure t, s;
    if (have_timg)
      t = run_tool(dir.path(),
                   {"/usr/bin/timg", kitty ? "-pk" : "-ps", std::string("-g") + kChafaCells}, pngs);
    if (have_img2sixel && !kitty)
      s = run_tool(dir.path(), {"/usr/bin/img2sixel", "-w", width}, pngs);
    row(mode, "zirn", z);
    row(mode, "floor", floor);
    row(mode, "ideal", ideal);
    row(mode, "chafa", c);
    if (have_timg) row(mode, "timg", t);
    if (have_img2sixel && !kitty) row(mode, "img2sixel", s);
    ratio(mode, "floor", z, floor);
    ratio(mode, "ideal", z, ideal);
    ratio(mode, "chafa", z, c);
    if (have_timg) ratio(mode, "timg", z, t);
    if (have_img2sixel && !kitty) ratio(mode, "img2sixel", z, s);
    Goals g{.mode = mode, .scale = shown_scale, .ok = z.ok && floor.ok && c.ok};
    if (g.ok) {
      g.cpu = z.cpu_ms_per_picture / c.cpu_ms_per_picture;
      g.wall = median(walls);
      g.first = median(firsts);
      if (ideal.ok) g.ideal_wall = median(ideal_walls);
    }
    goals.push_back(g);
  }
  std::printf("\n");
  return goals;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modes;
  std::vector<int> scales = {1, 2};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scale" && i + 1 < argc &&
        (std::string(argv[i + 1]) == "1" || std::string(argv[i + 1]) == "2")) {
      scales = {std::atoi(argv[++i])};
      continue;
    }
    modes.push_back(arg);
  }
  if (modes.empty()) modes = {"kitty", "sixel"};

  zirn_test::TempDir dir;
  std::vector<std::string> bases;
  for (const char* s : {"testcard.pic", "gradient.pic", "bitorder.pic"})
    bases.push_back(zirn_test::read_file(zirn_test::samples_dir() + "/" + s));
  std::vector<std::string> names, pngs;
  const std::vector<zirn_bench::MixPicture> mix = zirn_bench::make_mix(kPictures, dir.path());
  for (std::size_t i = 0; i < mix.size(); ++i) {
    std::string stem = "p";
    stem += std::to_string(i);
    names.push_back(stem + ".pic");
    pngs.push_back(stem + ".png");
    dir.write(names.back(), mix[i].bytes);
    dir.write(pngs.back(), frame_png(mix[i].bytes));
  }
  std::vector<Goals> goals;
  for (const int scale : scales)
    for (const Goals& g : run_scale(scale, modes, dir, names, pngs)) goals.push_back(g);
  if (std::find(scales.begin(), scales.end(), 2) != scales.end()) sixel_sizes(dir.path(), bases);

  std::printf(
      "\ngoals: cpu = zirn / chafa (at most 0.1), wall and first = zirn / floor (at most "
      "1.5 each)\n");
  std::printf("%-6s %5s %8s %8s %8s %8s\n", "mode", "scale", "cpu", "wall", "first", "ideal");
  for (const Goals& g : goals) {
    if (!g.ok) {
      std::printf("%-6s %5d  (failed)\n", g.mode.c_str(), g.scale);
      continue;
    }
    std::printf("%-6s %5d %8.3f%s %7.3f%s %7.3f%s %s\n", g.mode.c_str(), g.scale, g.cpu,
                g.cpu <= 0.1 ? " " : "!", g.wall, g.wall <= 1.5 ? " " : "!", g.first,
                g.first <= 1.5 ? " " : "!", cell(g.ideal_wall, 8, 3, g.ideal_wall > 0).c_str());
  }
  std::printf(
      "(! marks a goal not met; ideal: the ideal viewer's wall / floor, the least any viewer "
      "has here)\n");
  return 0;
}
