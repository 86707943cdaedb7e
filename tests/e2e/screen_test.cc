// The picture on a terminal: the built binary in a pseudo-terminal that answers the
// queries as a sixel or a kitty terminal would. What it draws is decoded by independent
// decoders and compared with the expected frame pixel for pixel; what it leaves behind
// is checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

using std::chrono::milliseconds;

const std::string kEnter = "\x1b[?1049h\x1b[?25l\x1b[2J";
const std::string kLeaveText = "\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l\x1b[23;0t";
const std::string kKittyDelete = "\x1b_Ga=d,d=A,q=2\x1b\\";
const std::string kSixelStart = "\x1bP;1q";
const std::string kDeviceAttributesQuery = "\x1b[c";
const std::string kSixelGeometryQuery = "\x1b[?2;1;0S";

// The picture at `scale`, below `top` rows left transparent (a sixel stands lower than
// the top of its first cell to be centred to the pixel).
void expect_frame(const RgbImage& image, const std::string& picture, int scale, int top = 0) {
  ASSERT_EQ(image.width, 640 * scale);
  ASSERT_EQ(image.height, 480 * scale + top);
  for (int y = top; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      ASSERT_EQ(image.at(x, y), colour_hex(frame_colour(picture, x / scale, (y - top) / scale)))
          << x << "," << y;
}

// Everything from `start` to the next ESC backslash, inclusive.
std::string sequence_at(const std::string& out, std::size_t start) {
  const std::size_t end = out.find("\x1b\\", start);
  return end == std::string::npos ? std::string() : out.substr(start, end + 2 - start);
}

// The PNG that kitty graphics sequences in `out` carry, from the first picture on,
// written to `file`.
void kitty_png(const std::string& out, const TempDir& dir, const std::string& file) {
  std::string payload;
  for (std::size_t at = out.find("\x1b_Ga=T"); at != std::string::npos;
       at = out.find("\x1b_G", at + 1)) {
    const std::string seq = sequence_at(out, at);
    if (seq.find("m=") == std::string::npos) continue;
    payload += seq.substr(seq.find(';') + 1, seq.size() - seq.find(';') - 3);
  }
  dir.write("payload.b64", payload);
  ASSERT_TRUE(run_command("base64 -d " + dir.file("payload.b64") + " > " + dir.file(file)));
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the output ends with the end of a whole picture: the string sequence its last
// ESC \ closes is a sixel image (DCS, digits and ';' to the 'q') or kitty's last chunk
// (APC G with m=0), not a title or a query, nor a chunk with more to come. A picture
// arrives in pieces, and the terminal may be read between any two.
bool ends_with_picture(const std::string& o) {
  if (!ends_with(o, "\x1b\\") || o.size() < 3) return false;
  const std::size_t start = o.rfind('\x1b', o.size() - 3);
  if (start == std::string::npos || start + 1 >= o.size()) return false;
  const std::string sequence = o.substr(start, o.size() - start);
  if (sequence[1] == '_')
    return sequence.starts_with("\x1b_G") && sequence.find("m=0;") != std::string::npos;
  if (sequence[1] != 'P') return false;
  const std::size_t q = sequence.find('q');
  return q != std::string::npos && sequence.find_first_not_of("0123456789;", 2) == q;
}

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    picture = read_file(samples_dir() + "/testcard.pic");
    ASSERT_EQ(picture.size(), 92160U);
    dir.write("a.pic", picture);
    dir.write("b.pic", pattern_picture(8));
  }
  // zirn on a 160 x 50 terminal of 10 x 20 pixel cells that answers its queries.
  // `geometry`: what it answers to the question a sixel terminal gets next, how large a
  // picture it takes (XTSMGRAPHICS), before the device attributes once more.
  std::unique_ptr<PtyProcess> terminal(const std::vector<std::string>& names,
                                       const std::string& term, const std::string& replies,
                                       const std::string& geometry = "") {
    std::vector<std::string> argv{zirn_binary()};
    argv.insert(argv.end(), names.begin(), names.end());
    auto p = std::make_unique<PtyProcess>(argv, PtyOptions{.cwd = dir.path(),
                                                           .rows = 50,
                                                           .cols = 160,
                                                           .xpixels = 1600,
                                                           .ypixels = 1000,
                                                           .env = terminal_env(term)});
    EXPECT_TRUE(p->wait_for_text(kDeviceAttributesQuery, kPatience));
    p->send(replies);
    if (replies.find(";4;") != std::string::npos) {  // sixel: asked how large a picture
      EXPECT_TRUE(
          p->wait_for_text(std::string(kSixelGeometryQuery) + kDeviceAttributesQuery, kPatience));
      p->send(geometry + "\x1b[?63;1;2;4;6;9;15;22c");
    }
    return p;
  }
  // An xterm whose largest sixel picture is 2000 x 2000 (as with -xrm
  // 'XTerm*maxGraphicSize: 2000x2000').
  std::unique_ptr<PtyProcess> sixel_terminal(const std::vector<std::string>& names,
                                             const std::string& geometry = "\x1b[?2;0;2000;2000S") {
    return terminal(names, "xterm", "\x1bP>|XTerm(379)\x1b\\\x1b[?63;1;2;4;6;9;15;22c", geometry);
  }
  std::unique_ptr<PtyProcess> kitty_terminal(const std::vector<std::string>& names) {
    return terminal(names, "xterm-kitty",
                    "\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.35.2)\x1b\\\x1b[?62;c");
  }
  // zirn's whole environment on a terminal of that name, with a home of its own (which
  // tmux and screen, started here, have too).
  std::vector<std::string> terminal_env(const std::string& term) const {
    std::vector<std::string> env = home.env();
    env.insert(env.end(), {"TERM=" + term, "PATH=/usr/bin:/bin"});
    return env;
  }
  std::string picture;
  TempDir dir;
  ProgramHome home;
};

TEST_F(Screen, ASixelPictureStaysWithinTheLargestTheTerminalTakes) {
  // 1600 x 980 usable: room for twice the size, 1280 x 960.
  struct Case {
    const char* what;
    std::string geometry;  // the answer to XTSMGRAPHICS
    std::string raster;    // the sixel's raster attributes: its size
  };
  for (const Case& c : {
           // Each 10 rows taller: centred in the 980 rows above the bottom line, to the pixel.
           Case{"xterm's default, not said", "", "\"1;1;640;490"},
           Case{"said: 1000 x 1000", "\x1b[?2;0;1000;1000S", "\"1;1;640;490"},
           Case{"said: 2000 x 2000", "\x1b[?2;0;2000;2000S", "\"1;1;1280;970"},
           Case{"said: 1200 x 800, once", "\x1b[?2;0;1200;800S", "\"1;1;640;490"},
           Case{"said: 600 x 400, a smooth shrink", "\x1b[?2;0;600;400S", "\"1;1;533;410"},
           Case{"an answer that is an error", "\x1b[?2;3;0S", "\"1;1;640;490"},
       }) {
    auto p = sixel_terminal({"a.pic"}, c.geometry);
    ASSERT_TRUE(p->wait_for(ends_with_picture, kPatience)) << c.what;
    EXPECT_NE(p->output().find(kSixelStart + c.raster), std::string::npos)
        << c.what << ": " << p->output().substr(p->output().find(kSixelStart), 40);
    p->send("\r");
    EXPECT_EQ(p->wait_exit(kPatience), 0);
  }
}

// foot and xterm answer the largest sixel picture with the window's size at the moment
// (within xterm's maxGraphicSize): a window that grows is asked again, and the picture
// grows with it. Only the form xterm answers is asked.
TEST_F(Screen, AResizedWindowIsAskedAgainHowLargeASixelItTakes) {
  PtyProcess p({zirn_binary(), "a.pic"}, PtyOptions{.cwd = dir.path(),
                                                    .rows = 24,
                                                    .cols = 80,
                                                    .xpixels = 800,
                                                    .ypixels = 480,
                                                    .env = terminal_env("xterm")});
  const std::string attributes = "\x1b[?63;1;2;4;6;9;15;22c";
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1bP>|foot(1.13.1)\x1b\\" + attributes);
  ASSERT_TRUE(p.wait_for_text(kSixelGeometryQuery + kDeviceAttributesQuery, kPatience));
  EXPECT_EQ(p.output().find("\x1b[?2;1S"), std::string::npos) << "a form xterm ignores";
  p.send("\x1b[?2;0;800;480S" + attributes);  // the window's size now
  ASSERT_TRUE(p.wait_for_text("\"1;1;613;460", kPatience)) << "shrunk to fit";
  ASSERT_TRUE(p.wait_for([](const std::string& o) { return ends_with(o, "\x1b\\"); }, kPatience));
  p.clear_output();
  p.resize(50, 160, 1600, 1000);
  ASSERT_TRUE(p.wait_for_text(kSixelGeometryQuery + kDeviceAttributesQuery, kPatience))
      << "not asked again after the resize";
  // Return typed as the answer comes: read with it, it still answers the picture at once.
  p.send("\x1b[?2;0;1600;1000S" + attributes + "\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0) << "the Return waited for another key";
  EXPECT_NE(p.output().find("\"1;1;1280;970"), std::string::npos) << "twice the size now";
}

// tmux draws sixel itself and answers for its pane: it is never asked the largest sixel,
// not even after a resize.
TEST_F(Screen, InsideTmuxTheLargestSixelIsNotAsked) {
  std::vector<std::string> env = terminal_env("tmux-256color");
  env.push_back("TMUX=" + dir.file("no-such-socket") + ",1,0");
  PtyProcess p(
      {zirn_binary(), "a.pic"},
      {.cwd = dir.path(), .rows = 24, .cols = 80, .xpixels = 800, .ypixels = 480, .env = env});
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1bP>|tmux 3.4\x1b\\\x1b[?62;4;22c");
  ASSERT_TRUE(p.wait_for_text("\"1;1;613;460", kPatience));
  p.resize(50, 160, 1600, 1000);
  ASSERT_TRUE(p.wait_for_text("\"1;1;1280;970", kPatience));
  EXPECT_EQ(p.output().find(kSixelGeometryQuery), std::string::npos);
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
}

// The kernel knows no pixel size: the cell is the text area the terminal answers, by
// columns across and rows down (800 / 80 by 480 / 24: 10 x 20), and the sixel fits it.
TEST_F(Screen, WithoutTheKernelsPixelsTheCellComesFromTheWindowsAnswer) {
  PtyProcess p({zirn_binary(), "a.pic"},
               PtyOptions{.cwd = dir.path(), .rows = 24, .cols = 80, .env = terminal_env("xterm")});
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  ASSERT_NE(p.output().find("\x1b[14t"), std::string::npos) << "the text area not asked";
  const std::string attributes = "\x1b[?63;1;2;4;6;9;15;22c";
  p.send("\x1b[4;480;800t" + attributes);  // height, then width; no cell size
  ASSERT_TRUE(p.wait_for_text(kSixelGeometryQuery + kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?2;0;2000;2000S" + attributes);
  // 800 x 460 above the bottom row: shrunk to 613 x 460, from column 10 (1-based).
  ASSERT_TRUE(p.wait_for_text("\"1;1;613;460", kPatience));
  EXPECT_NE(p.output().find("\x1b[1;10H"), std::string::npos);
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
}

TEST_F(Screen, HugeSizesFromTheTerminalAreCappedAtEightTimesTheFrame) {
  struct Case {
    const char* what;
    int xpixels, ypixels;  // what the kernel says of the window
    std::string replies;
    std::string drawn;  // the start of the picture's size in what is drawn
  };
  const std::string kitty = "\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.35.2)\x1b\\";
  for (const Case& c : {
           Case{"kitty, the terminal says 99999 pixels", 0, 0,
                kitty + "\x1b[4;99999;99999t\x1b[6;99999;99999t\x1b[?62;c", "kitty"},
           Case{"sixel, the kernel says 65535 pixels", 65535, 65535,
                "\x1bP>|mlterm(3.9.3)\x1b\\\x1b[?63;1;2;4;6;9;15;22c", "\"1;1;5120;3885"},
       }) {
    std::vector<std::string> argv{zirn_binary(), "a.pic"};
    PtyProcess p(argv,
                 PtyOptions{.cwd = dir.path(),
                            .rows = 50,
                            .cols = 160,
                            .xpixels = c.xpixels,
                            .ypixels = c.ypixels,
                            .env = terminal_env(c.drawn == "kitty" ? "xterm-kitty" : "xterm")});
    ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience)) << c.what;
    p.send(c.replies);
    if (c.drawn != "kitty") {
      ASSERT_TRUE(p.wait_for_text(kSixelGeometryQuery + kDeviceAttributesQuery, kPatience));
      p.send("\x1b[?1;3;0S\x1b[?63;1;2;4;6;9;15;22c");  // mlterm's answer: no limit said
    }
    ASSERT_TRUE(p.wait_for(
        [](const std::string& o) {
          return o.find("m=0;") != std::string::npos || o.find("\x1bP;1q") != std::string::npos;
        },
        kPatience))
        << c.what;
    ASSERT_TRUE(p.wait_for([](const std::string& o) { return ends_with(o, "\x1b\\"); }, kPatience))
        << c.what;
    const std::string out = p.output();
    if (c.drawn == "kitty") {
      kitty_png(out, dir, "kitty.png");
      const std::optional<RgbImage> shown = decode_png_file(dir.file("kitty.png"));
      ASSERT_TRUE(shown) << c.what;
      EXPECT_EQ(shown->width, 640 * 8) << c.what;
      EXPECT_EQ(shown->height, 480 * 8) << c.what;
    } else {
      EXPECT_NE(out.find(kSixelStart + c.drawn), std::string::npos) << c.what;
    }
    p.send("\r");
    EXPECT_EQ(p.wait_exit(kPatience), 0) << c.what;
  }
}

// A terminal without pixel pictures that claims 65535 x 65535 cells and no pixel size:
// symbols take the frame's own pixels, 640 x 240 cells, in the middle of that window.
TEST_F(Screen, SymbolsInAHugeWindowTakeNoMoreCellsThanTheFrameHasPixels) {
  PtyProcess p(
      {zirn_binary(), "a.pic"},
      {.cwd = dir.path(), .rows = 65535, .cols = 65535, .env = terminal_env("xterm-256color")});
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?62;22c\r");  // no sixel; Return typed ahead answers the picture
  constexpr std::size_t kBound = 16 << 20;
  ASSERT_TRUE(p.wait_for(
      [&](const std::string& o) { return o.size() > kBound || ends_with(o, kLeaveText); },
      kPatience));
  const std::string out = p.output();
  ASSERT_LT(out.size(), kBound) << "far more than the frame's pixels";
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  // Each row of cells starts with the cursor put at its left end.
  std::vector<std::pair<int, int>> rows;
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    int row = 0, column = 0;
    char h = 0;
    if (std::sscanf(out.c_str() + at, "\x1b[%d;%d%c", &row, &column, &h) == 3 && h == 'H')
      rows.emplace_back(row, column);
  }
  ASSERT_EQ(rows.size(), 240U);
  EXPECT_EQ(rows.front(), (std::pair{32648, 32448}));  // centred, 1-based
  EXPECT_EQ(rows.back(), (std::pair{32648 + 239, 32448}));
  EXPECT_NE(out.find("\xe2\x96\x80"), std::string::npos);
}

TEST_F(Screen, SixelIsPixelExactAndTheTextScreenComesBack) {
  auto p = sixel_terminal({"a.pic"});
  ASSERT_TRUE(p->wait_for(
      [](const std::string& o) {
        const std::size_t s = o.find(kSixelStart);
        return s != std::string::npos && o.find("\x1b\\", s) != std::string::npos;
      },
      kPatience));
  const std::string out = p->output();
  const std::size_t start = out.find(kSixelStart);
  EXPECT_NE(out.find(kEnter), std::string::npos);
  EXPECT_LT(out.find(kEnter), start);
  dir.write("shown.six", sequence_at(out, start));
  ASSERT_TRUE(home.run("sixel2png -i " + dir.file("shown.six") + " -o " + dir.file("shown.png")));
  const std::optional<RgbImage> shown = decode_png_file(dir.file("shown.png"));
  ASSERT_TRUE(shown);
  expect_frame(*shown, picture, 2, 10);  // 1600 x 980 usable: twice the size, 10 rows lower
  // Centred: (1600 - 1280) / 2 = 160 pixels = column 17 (1-based), row 1.
  EXPECT_NE(out.rfind("\x1b[1;17H", start), std::string::npos);

  p->clear_output();
  p->send("\r");
  EXPECT_EQ(p->wait_exit(kPatience), 0);
  EXPECT_EQ(p->output(), "\x1b[2J" + kLeaveText);
}

TEST_F(Screen, KittyPayloadIsPixelExactAndDeletedOnLeaving) {
  auto p = kitty_terminal({"a.pic", "b.pic"});
  ASSERT_TRUE(p->wait_for([](const std::string& o) { return o.find("m=0;") != std::string::npos; },
                          kPatience));
  ASSERT_TRUE(p->wait_for(
      [](const std::string& o) {
        const std::size_t s = o.find("m=0;");
        return o.find("\x1b\\", s) != std::string::npos;
      },
      kPatience));
  const std::string out = p->output();
  kitty_png(out, dir, "kitty.png");
  const std::optional<RgbImage> shown = decode_png_file(dir.file("kitty.png"));
  ASSERT_TRUE(shown);
  expect_frame(*shown, picture, 2);
  // Indexed and small: a few kilobytes, not megabytes.
  EXPECT_LT(read_file(dir.file("kitty.png")).size(), 50000U);
  // The converter's PNG of the screen at that size holds the same pixels (the terminal's
  // is deflated at a faster level than a file's).
  const ProgramResult converted = run_program(
      {convert_binary(), "--screen", "--scale", "2", dir.file("a.pic"), dir.file("converted.png")});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::optional<RgbImage> file = decode_png_file(dir.file("converted.png"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->width, shown->width);
  EXPECT_EQ(file->height, shown->height);
  EXPECT_TRUE(file->rgb == shown->rgb) << "the converter's pixels differ from the terminal's";

  p->clear_output();
  p->send(" ");  // the next picture replaces this one on the same picture screen: no flash
  ASSERT_TRUE(p->wait_for_text("m=0;", kPatience));
  EXPECT_EQ(p->output().find("\x1b[?1049"), std::string::npos) << "left the picture screen";
  EXPECT_EQ(p->output().rfind("\x1b]2;b.pic\x1b\\" + kKittyDelete, 0), 0U);
  p->send(" ");
  EXPECT_EQ(p->wait_exit(kPatience), 0);
  EXPECT_TRUE(ends_with(p->output(), kKittyDelete + kLeaveText));
}

TEST_F(Screen, RestoresTheTerminalOnEveryWayOut) {
  struct Case {
    std::string what;
    std::vector<std::string> names;
    std::function<void(PtyProcess&)> act;
    int status;
    std::string tail;
  };
  const Case cases[] = {
      {"return", {"a.pic", "b.pic"}, [](PtyProcess& p) { p.send("\r"); }, 0, kLeaveText},
      {"read error",
       {"a.pic", "/proc/self/mem"},
       [](PtyProcess& p) { p.send(" "); },
       1,
       kLeaveText + "File read error\r\n"},
      {"sigterm", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGTERM); }, 128 + SIGTERM, kLeaveText},
      {"ctrl-c", {"a.pic"}, [](PtyProcess& p) { p.send("\x03"); }, 128 + SIGINT, kLeaveText},
      {"sighup", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGHUP); }, 128 + SIGHUP, kLeaveText},
      // Every other signal that ends a process puts the terminal back first too.
      {"ctrl-\\", {"a.pic"}, [](PtyProcess& p) { p.send("\x1c"); }, 128 + SIGQUIT, kLeaveText},
      {"sigusr1", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGUSR1); }, 128 + SIGUSR1, kLeaveText},
      {"sigusr2", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGUSR2); }, 128 + SIGUSR2, kLeaveText},
      {"sigalrm", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGALRM); }, 128 + SIGALRM, kLeaveText},
      {"sigpipe", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGPIPE); }, 128 + SIGPIPE, kLeaveText},
      {"abort", {"a.pic"}, [](PtyProcess& p) { p.signal(SIGABRT); }, 128 + SIGABRT, kLeaveText},
  };
  for (const Case& c : cases) {
    auto p = sixel_terminal(c.names);
    const termios before = p->initial_mode();
    ASSERT_TRUE(p->wait_for_text(kSixelStart, kPatience)) << c.what;
    ASSERT_TRUE(
        p->wait_for([](const std::string& o) { return ends_with(o, "\x1b\\"); }, kPatience));
    c.act(*p);
    EXPECT_EQ(p->wait_exit(kPatience), c.status) << c.what;
    EXPECT_TRUE(ends_with(p->output(), c.tail)) << c.what;
    termios after{};
    tcgetattr(p->slave(), &after);
    // The mode the test put the terminal in before the run is back (no echo, not canonical).
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.what;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << c.what;
    EXPECT_EQ(after.c_oflag, before.c_oflag) << c.what;
    EXPECT_EQ(fcntl(p->slave(), F_GETFL) & O_NONBLOCK, 0);  // the same open file as its stdin
  }
}

TEST_F(Screen, ResizeRedrawsAtTheNewSizeAndStopComesBack) {
  auto p = sixel_terminal({"a.pic"});
  ASSERT_TRUE(p->wait_for(ends_with_picture, kPatience));
  p->clear_output();
  p->resize(24, 60, 600, 480);
  // Asked again how large a picture the terminal takes now: the window's size.
  ASSERT_TRUE(p->wait_for_text(kSixelGeometryQuery + kDeviceAttributesQuery, kPatience));
  p->send("\x1b[?2;0;600;480S\x1b[?63;1;2;4;6;9;15;22c");
  // 600 x 460 usable: the width limits, 600 x 450, smoothly smaller.
  ASSERT_TRUE(p->wait_for_text("\"1;1;600;455", kPatience)) << p->output().substr(0, 60);
  EXPECT_EQ(p->output().find("\x1b[?1049"), std::string::npos);  // stays on the picture screen

  p->send(" ");
  EXPECT_EQ(p->wait_exit(kPatience), 0);
  EXPECT_TRUE(ends_with(p->output(), "\x1b[2J" + kLeaveText));  // restored after it all
}

// zirn leads its own session here, as under xterm -e or a desktop entry's terminal: its
// group is orphaned, and the kernel drops a stop. Ctrl-Z then leaves the picture and
// the keys' mode as they are; it must not take the picture away and leave the terminal
// in line mode, waiting for a continue that never comes (a key echoed, not read).
TEST_F(Screen, CtrlZWhereNoStopCanHappenLeavesThePicture) {
  for (const bool own_session : {true, false}) {
    // A shell without job control under the terminal: zirn in the shell's group, orphaned
    // as well.
    const std::vector<std::string> argv =
        own_session ? std::vector<std::string>{zirn_binary(), "a.pic", "b.pic"}
                    : std::vector<std::string>{"/bin/sh", "-c",
                                               "'" + zirn_binary() + "' a.pic b.pic; echo ENDED"};
    PtyProcess p(argv, {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm")});
    ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
    p.send("\x1b[?63;4c");
    ASSERT_TRUE(p.wait_for_text(kSixelGeometryQuery, kPatience));
    p.send("\x1b[?63;4c");
    ASSERT_TRUE(p.wait_for(ends_with_picture, kPatience));
    const std::size_t drawn = p.output().size();
    p.send("\x1a");
    // Nothing is to come of it: the wait passes the time on purpose, so that a leave
    // would be seen before the next key.
    EXPECT_FALSE(p.wait_for_text(kLeaveText, milliseconds(500))) << own_session;
    p.send(" ");  // read at once, in raw mode: the next picture
    ASSERT_TRUE(p.wait_for_text("\x1b]2;b.pic", kPatience))
        << own_session << ": the key was not read";
    p.send("\r");
    if (own_session)
      EXPECT_EQ(p.wait_exit(kPatience), 0);
    else
      EXPECT_TRUE(p.wait_for_text("ENDED", kPatience));
    const std::string after = p.output().substr(drawn);
    EXPECT_EQ(after.find(kLeaveText), after.rfind(kLeaveText)) << "left more than once";
    EXPECT_EQ(after.find("\x1b[?1049h"), std::string::npos) << "entered again";
    EXPECT_EQ(after.find(' '), std::string::npos) << "the key was echoed";
    termios now{};
    tcgetattr(p.slave(), &now);
    EXPECT_EQ(now.c_lflag, p.initial_mode().c_lflag) << "the mode is back at the end";
  }
}

// Replies that come while a picture is up, however long or malformed, are dropped whole:
// none of their bytes answers the picture.
TEST_F(Screen, LongAndMalformedRepliesNeverAnswerAPicture) {
  auto p = kitty_terminal({"a.pic", "b.pic"});
  ASSERT_TRUE(p->wait_for_text("m=0;", kPatience));
  ASSERT_TRUE(p->wait_for([](const std::string& o) { return ends_with(o, "\x1b\\"); }, kPatience));
  std::string attributes = "\x1b[?62";
  while (attributes.size() < 300) attributes += ";4";
  const std::string junk = attributes + "c" + "\x1bP>|" + std::string(std::size_t{3} << 20, 'v') +
                           "\x1b\\" + "\x1b[4;-5;-5t" + "\x1b[" + std::string(400, '1') + "A";
  // Written without blocking, reading what zirn draws meanwhile: were a reply taken for a
  // key, zirn would draw the next picture while the test still writes.
  const int flags = ::fcntl(p->master(), F_GETFL);
  ASSERT_EQ(::fcntl(p->master(), F_SETFL, flags | O_NONBLOCK), 0);
  for (std::size_t at = 0; at < junk.size();) {
    const ssize_t n = ::write(p->master(), junk.data() + at, junk.size() - at);
    if (n > 0) at += static_cast<std::size_t>(n);
    ASSERT_TRUE(n > 0 || errno == EAGAIN);
    ASSERT_TRUE(n > 0 || p->running()) << "a reply was taken for keys, to the end of the run";
    p->pump(milliseconds(n > 0 ? 0 : 10));
  }
  ASSERT_EQ(::fcntl(p->master(), F_SETFL, flags), 0);
  p->clear_output();
  p->send(" ");  // the one key: the next picture
  ASSERT_TRUE(p->wait_for_text("\x1b]2;b.pic", kPatience));
  // Still waiting for the second picture's key: a resize draws it again.
  ASSERT_TRUE(p->wait_for(ends_with_picture, kPatience));
  p->clear_output();
  p->resize(40, 120, 1200, 800);
  ASSERT_TRUE(p->wait_for_text("m=0;", kPatience)) << "a reply was taken for a key";
  p->send("\r");
  EXPECT_EQ(p->wait_exit(kPatience), 0);
}

// Every stop takes the picture screen down once and every continue brings it back once:
// the title stack is as the user had it at the end, and each continue draws the picture
// once.
TEST_F(Screen, StopAndContinueEnterOnceLeaveOnceDrawOnce) {
  const std::string kTitlePush = "\x1b[22;0t", kTitlePop = "\x1b[23;0t";
  auto count = [](const std::string& out, const std::string& what) {
    int n = 0;
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  struct Case {
    const char* what;
    bool job_control;  // Ctrl-Z and fg in a shell; else SIGCONT alone while the picture is up
  };
  for (const Case& c :
       {Case{"Ctrl-Z and fg, three times", true}, Case{"SIGCONT alone, three times", false}}) {
    const std::vector<std::string> argv =
        c.job_control ? std::vector<std::string>{"/bin/sh", "-m", "-c",
                                                 "'" + zirn_binary() + "' a.pic; fg; fg; fg"}
                      : std::vector<std::string>{zirn_binary(), "a.pic"};
    PtyProcess p(
        argv, {.cwd = dir.path(), .start_raw = !c.job_control, .env = terminal_env("xterm-kitty")});
    ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience)) << c.what;
    p.send("\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.35.2)\x1b\\\x1b[?62;c");
    for (int drawn = 1; drawn <= 4; ++drawn) {
      ASSERT_TRUE(p.wait_for(
          [&](const std::string& o) {
            return count(o, "\x1b_Ga=T") == drawn && ends_with_picture(o);
          },
          kPatience))
          << c.what << ", picture " << drawn;
      if (drawn == 4) break;
      if (c.job_control) {
        const std::size_t before = p.output().size();
        p.send("\x1a");
        ASSERT_TRUE(p.wait_for(
            [&](const std::string& o) { return o.find(kLeaveText, before) != std::string::npos; },
            kPatience))
            << c.what;
      } else {
        // Once zirn waits for its key: a continue that comes while a drawing is being
        // finished is one from before it, with nothing left to draw, and is dropped.
        ASSERT_TRUE(p.wait_for_key_wait()) << c.what;
        p.signal(SIGCONT);
      }
    }
    p.send("\r");
    EXPECT_EQ(p.wait_exit(kPatience), 0) << c.what;
    const std::string& out = p.output();
    EXPECT_EQ(count(out, "\x1b_Ga=T"), 4) << c.what << ": each continue draws once";
    const int entered = c.job_control ? 4 : 1;
    EXPECT_EQ(count(out, kTitlePush), entered) << c.what;
    EXPECT_EQ(count(out, kTitlePop), entered) << c.what;
    EXPECT_EQ(count(out, "\x1b[?1049h"), entered) << c.what;
    EXPECT_EQ(count(out, "\x1b[?1049l"), entered) << c.what;
    EXPECT_TRUE(ends_with(out, kKittyDelete + kLeaveText)) << c.what;
  }
}

// Started in the background by a shell with job control, zirn stops when it first sets the
// terminal's mode (SIGTTOU) and goes on at fg: its first picture is sent once, whole, and
// the next key shows the next picture.
TEST_F(Screen, StartedInTheBackgroundTheFirstPictureIsSentOnceAfterFg) {
  // The shell waits for the job to stop (its state in ps), then brings it to the front.
  const std::string script = "'" + zirn_binary() +
                             "' a.pic b.pic & "
                             "until ps -o stat= -p $! | grep -q T; do sleep 0.05; done; "
                             "echo STOPPED-IN-BACKGROUND; fg";
  PtyProcess p({"/bin/sh", "-m", "-c", script},
               {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm-kitty")});
  ASSERT_TRUE(p.wait_for_text("STOPPED-IN-BACKGROUND", kPatience)) << p.output();
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience)) << p.output();
  p.send("\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.35.2)\x1b\\\x1b[?62;c");
  ASSERT_TRUE(p.wait_for(ends_with_picture, kPatience));
  p.send(" ");
  ASSERT_TRUE(p.wait_for_text("\x1b]2;b.pic", kPatience));
  const std::string out = p.output();
  const std::string first = out.substr(0, out.find("\x1b]2;b.pic"));
  int sent = 0;
  for (std::size_t at = first.find("\x1b_Ga=T"); at != std::string::npos;
       at = first.find("\x1b_Ga=T", at + 1))
    ++sent;
  EXPECT_EQ(sent, 1) << "the first picture sent " << sent << " times";
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
}

TEST_F(Screen, KeysFromAPipeAskTheControllingTerminalAndStillRedraw) {
  const std::string fifo = dir.file("keys");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int keys = ::open(fifo.c_str(), O_RDWR);  // keeps the pipe open without a reader
  ASSERT_GE(keys, 0);
  PtyProcess p({zirn_binary(), "a.pic"}, {.cwd = dir.path(),
                                          .start_raw = false,
                                          .rows = 50,
                                          .cols = 160,
                                          .xpixels = 1600,
                                          .ypixels = 1000,
                                          .env = terminal_env("xterm"),
                                          .stdin_path = fifo});
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?63;4c");
  ASSERT_TRUE(p.wait_for_text("\"1;1;1280;970", kPatience));
  // The controlling terminal was in raw mode only for the queries: cooked again now.
  termios now{};
  tcgetattr(p.slave(), &now);
  EXPECT_EQ(now.c_lflag, p.initial_mode().c_lflag);
  p.clear_output();
  p.resize(24, 60, 600, 480);
  ASSERT_TRUE(p.wait_for_text(kSixelGeometryQuery + kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?63;4c");  // no answer to the size, as before
  ASSERT_TRUE(p.wait_for_text("\"1;1;600;455", kPatience));
  ASSERT_EQ(::write(keys, " ", 1), 1);
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  EXPECT_TRUE(ends_with(p.output(), "\x1b[2J" + kLeaveText));
  ::close(keys);
}

TEST_F(Screen, KeysTypedDuringDetectionStayKeys) {
  // 'q' comes before the replies and 'r' right after them: 'q' answers the first picture,
  // 'r' is typed ahead and drained, and the second picture waits for its own key.
  auto p = terminal({"a.pic", "b.pic", "missing"}, "xterm", "q\x1b[?63;4cr");
  auto sixels = [](const std::string& o) {
    int n = 0;
    for (std::size_t at = o.find(kSixelStart); at != std::string::npos;
         at = o.find(kSixelStart, at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(p->wait_for(
      [&](const std::string& o) { return sixels(o) == 2 && ends_with(o, "\x1b\\"); }, kPatience));
  EXPECT_TRUE(p->wait_for_key_wait()) << "'r' answered the second picture";
  p->send("\r");
  EXPECT_EQ(p->wait_exit(kPatience), 0);
  EXPECT_EQ(p->output().find("Cant Open"), std::string::npos);
}

TEST_F(Screen, StopAndContinueFromACookedTerminalSetRawModeAgain) {
  // A job-control shell runs zirn as a job: Ctrl-Z stops it for real, the shell records
  // the terminal's mode meanwhile, then brings it back with fg.
  const std::string script =
      "'" + zirn_binary() + "' a.pic; stty -g > stopped-mode; echo; echo BACK-IN-SHELL; fg";
  PtyProcess p({"/bin/sh", "-m", "-c", script}, {.cwd = dir.path(),
                                                 .start_raw = false,
                                                 .rows = 50,
                                                 .cols = 160,
                                                 .xpixels = 1600,
                                                 .ypixels = 1000,
                                                 .env = terminal_env("xterm")});
  auto lflag = [&p] {
    termios t{};
    tcgetattr(p.slave(), &t);
    return t.c_lflag;
  };
  // The mode changes just after the bytes before it are read: keep reading meanwhile.
  auto settles_raw = [&] {
    return p.wait_for([&](const std::string&) { return (lflag() & (ICANON | ECHO)) == 0; },
                      kPatience);
  };
  const tcflag_t cooked = p.initial_mode().c_lflag;
  ASSERT_TRUE(cooked & ICANON);
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?63;4c");
  ASSERT_TRUE(p.wait_for_text(kSixelStart, kPatience));
  // The whole picture, then the stop: a busy machine may still be writing it.
  ASSERT_TRUE(p.wait_for([](const std::string& o) { return ends_with(o, "\x1b\\"); }, kPatience));
  EXPECT_TRUE(settles_raw());
  p.clear_output();
  p.send("\x1a");
  ASSERT_TRUE(p.wait_for_text("BACK-IN-SHELL", kPatience)) << p.output().substr(0, 200);
  EXPECT_NE(p.output().find(kLeaveText), std::string::npos);
  // While zirn was stopped the shell had the terminal in the mode it started in.
  const std::string stopped = read_file(dir.file("stopped-mode"));
  std::vector<std::string> fields;
  for (std::size_t at = 0, next; at <= stopped.size(); at = next + 1) {
    next = std::min(stopped.find(':', at), stopped.size());
    fields.push_back(stopped.substr(at, next - at));
  }
  ASSERT_GE(fields.size(), 4U) << stopped;
  EXPECT_EQ(std::stoul(fields[3], nullptr, 16), cooked) << stopped;  // iflag:oflag:cflag:lflag
  ASSERT_TRUE(p.wait_for_text(kSixelStart, kPatience));              // back after fg
  EXPECT_TRUE(settles_raw()) << "raw again after fg";
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  EXPECT_EQ(lflag(), cooked);
}

TEST_F(Screen, InsideTmuxTheKittyQueryIsNotSent) {
  // A tmux that cannot be reached: no passthrough, and tmux would not pass the query on.
  std::vector<std::string> env = terminal_env("tmux-256color");
  env.push_back("TMUX=" + dir.file("no-such-socket") + ",1,0");
  env.emplace_back("KITTY_WINDOW_ID=1");
  PtyProcess p({zirn_binary(), "a.pic"}, {.cwd = dir.path(), .env = env});
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  EXPECT_EQ(p.output().find("\x1b_G"), std::string::npos);
  p.send("\x1b[?62;22c");
  ASSERT_TRUE(p.wait_for_text("\xe2\x96\x80", kPatience));  // symbols
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
}

// Inside tmux, kitty pictures go through passthrough only once tmux has answered the
// device attributes sent after the picture screen came up (so tmux has drawn its pane and
// moved the outer cursor), as one passthrough sequence; a tmux that does not answer gets
// symbols instead of a picture that might never show.
TEST_F(Screen, InsideTmuxThePictureWaitsForThePane) {
  if (!run_command("command -v tmux >/dev/null 2>&1")) GTEST_SKIP() << "no tmux";
  const std::string socket = dir.file("tmux.sock");
  const std::string tmux = "tmux -S " + socket + " -f /dev/null ";
  // A session keeps the server up; its command only has to outlast the test.
  ASSERT_TRUE(home.run(tmux + "new-session -d -s zirn 'sleep 30'"));
  ASSERT_TRUE(home.run(tmux + "set-option -g allow-passthrough on"));
  struct Server {
    const ProgramHome& home;
    std::string kill;
    ~Server() { (void)home.run(kill); }
  } server{home, tmux + "kill-server"};
  const std::string kPassthrough = "\x1bPtmux;";
  for (const bool pane_answers : {true, false}) {
    std::vector<std::string> env = terminal_env("tmux-256color");
    env.push_back("TMUX=" + socket + ",1,0");
    env.emplace_back("KITTY_WINDOW_ID=1");
    PtyProcess p({zirn_binary(), "b.pic"}, {.cwd = dir.path(), .env = env});
    ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
    p.send("\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c");
    // The picture screen, the old picture's erase, the cursor, then the question.
    ASSERT_TRUE(p.wait_for(
        [&](const std::string& out) {
          return out.find(kEnter) != std::string::npos &&
                 ends_with(out, "H" + kDeviceAttributesQuery);
        },
        kPatience))
        << pane_answers;
    // Then it waits for the answer, having drawn nothing more.
    ASSERT_TRUE(eventually([&] {
      const std::optional<SystemCall> call = asleep_in(p.pid());
      return call && waits_on_input(*call, false);
    })) << pane_answers;
    const std::size_t asked = p.output().size();
    p.pump(milliseconds(0));
    EXPECT_EQ(p.output().size(), asked) << "nothing before tmux answers";
    if (pane_answers) {
      p.send("\x1b[?1;2c");
      ASSERT_TRUE(p.wait_for(
          [&](const std::string& out) { return ends_with(out, "\x1b\x1b\\\x1b\\"); }, kPatience));
      const std::string drawn = p.output().substr(asked);
      EXPECT_EQ(drawn.rfind(kPassthrough + "\x1b\x1b_Ga=T", 0), 0U);
      EXPECT_EQ(drawn.find(kPassthrough, 1), std::string::npos) << "one passthrough sequence";
      EXPECT_NE(drawn.find("m=1;"), std::string::npos) << "the picture in several chunks";
    } else {
      ASSERT_TRUE(p.wait_for_text("\xe2\x96\x80", kPatience));  // symbols
      EXPECT_EQ(p.output().find("\x1b\x1b_Ga=T"), std::string::npos);
    }
    p.send("\r");
    EXPECT_EQ(p.wait_exit(kPatience), 0);
  }
}

// GNU screen by default has no alternate screen: the end of the run must still leave a
// clean screen with the cursor at the left edge, or the prompt sits in the bottom-right
// corner. tmux is the outer terminal here, read back with capture-pane.
TEST_F(Screen, InGnuScreenThePromptComesBackAtTheLeftEdge) {
  if (!run_command("command -v tmux >/dev/null 2>&1 && command -v screen >/dev/null 2>&1"))
    GTEST_SKIP() << "no tmux or no GNU screen";
  const std::string socket = dir.file("tmux.sock");
  const std::string tmux = "tmux -S " + socket + " -f /dev/null ";
  struct Server {
    const ProgramHome& home;
    std::string kill;
    ~Server() { (void)home.run(kill); }
  } server{home, tmux + "kill-server"};
  const std::string screens = dir.mkdir("screens");
  ASSERT_EQ(::chmod(screens.c_str(), 0700), 0);  // screen insists on it
  // The prompt stays on the screen until the test has read it: the shell waits after it.
  const std::string inner =
      "cd " + dir.path() + " && " + zirn_binary() + " a.pic; printf PROMPT; sleep 30";
  ASSERT_TRUE(home.run(tmux +
                       "new-session -d -x 80 -y 24 -s zirn \"env SYSSCREENRC=/dev/null "
                       "SCREENDIR=" +
                       screens + " screen -c /dev/null sh -c '" + inner + "'\""));
  auto pane = [&] {
    (void)home.run(tmux + "capture-pane -p -t zirn > " + dir.file("pane"));
    return read_file(dir.file("pane"));
  };
  ASSERT_TRUE(
      eventually([&] { return pane().find("\xe2\x96") != std::string::npos; }))  // half blocks
      << pane();
  ASSERT_TRUE(home.run(tmux + "send-keys -t zirn Enter"));
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    shown = pane();
    return shown.find("PROMPT") != std::string::npos;
  }));
  EXPECT_EQ(shown.rfind("PROMPT", 0), 0U) << "the first line, at the left edge:\n" << shown;
  EXPECT_EQ(shown.find("\xe2\x96"), std::string::npos) << "a clean screen";
}

// A terminal behind a slow link: its replies come late, before, during or after the key
// wait, and never count as keys. A late reply is the case itself: the test holds it back
// for a time, and the program must take it still within its deadline.
TEST_F(Screen, SlowRepliesGetTheirProtocolAndAreNeverTakenForKeys) {
  const std::string kitty_replies = "\x1b_Gi=31;OK\x1b\\\x1bP>|kitty(0.26.5)\x1b\\\x1b[?62;c";
  struct Case {
    std::string what, term;
    int late_ms;         // when the replies come after the queries; -1: once the picture is up
    std::string marker;  // what the first picture shows up with
  };
  const Case cases[] = {
      {"kitty 300 ms late", "xterm-kitty", 300, "m=0;"},
      {"sixel 1 s late", "xterm", 1000, kSixelStart},
      {"kitty after the deadline, by TERM", "xterm-kitty", -1, "m=0;"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{zirn_binary(), "a.pic", "b.pic"};
    PtyProcess p(argv, {.cwd = dir.path(),
                        .rows = 50,
                        .cols = 160,
                        .xpixels = 1600,
                        .ypixels = 1000,
                        .env = terminal_env(c.term)});
    ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience)) << c.what;
    // The slow link's delay, which is the point here: the program's deadline is 2 s.
    if (c.late_ms >= 0) std::this_thread::sleep_for(milliseconds(c.late_ms));
    // After the deadline: the program has given up asking once it draws.
    if (c.late_ms < 0) {
      ASSERT_TRUE(p.wait_for_text(c.marker, kPatience)) << c.what;
    }
    p.send(c.term == "xterm-kitty" ? kitty_replies
                                   : "\x1bP>|XTerm(379)\x1b\\\x1b[?63;1;2;4;6;9;15;22c");
    ASSERT_TRUE(p.wait_for_text(c.marker, kPatience)) << c.what;
    EXPECT_TRUE(p.wait_for_key_wait()) << c.what << ": a reply was taken for a key";
    EXPECT_EQ(p.output().find("b.pic"), std::string::npos) << c.what;
    // Another late burst during the wait, with one key typed in the middle of it.
    p.send("\x1b[?62;c" + std::string("k") + "\x1bP>|kitty(0.26.5)\x1b\\");
    ASSERT_TRUE(p.wait_for_text("b.pic", kPatience)) << c.what;  // the title
    EXPECT_TRUE(p.wait_for_key_wait()) << c.what << ": the second picture should wait for its key";
    p.send("\r");
    EXPECT_EQ(p.wait_exit(kPatience), 0) << c.what;
  }
}

TEST_F(Screen, AReturnTypedBeforeTheFirstPictureEndsTheRunUnechoed) {
  // The terminal starts in its line mode. Two thousand names that cannot be opened come
  // first: their lines fill the terminal's buffer, which the test does not read yet, so
  // zirn is held before its first picture while the Return is typed.
  std::vector<std::string> argv{zirn_binary()};
  for (int i = 0; i < 2000; ++i) argv.emplace_back("nofile");
  argv.insert(argv.end(), {"a.pic", "a.pic"});
  PtyProcess p(argv, {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm")});
  termios mode{};
  ASSERT_TRUE(eventually([&] {
    tcgetattr(p.slave(), &mode);
    return (mode.c_lflag & ICANON) == 0;
  }));
  ASSERT_EQ(mode.c_lflag & (ICANON | ECHO), 0U) << "not in raw mode before the first picture";
  p.send("\r");
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?1;2c");
  EXPECT_EQ(p.wait_exit(kPatience), 1) << "Return should end the run after one picture";
  std::size_t lines = 0;
  for (std::size_t at = p.output().find("\r\n"); at != std::string::npos;
       at = p.output().find("\r\n", at + 2))
    ++lines;
  EXPECT_EQ(lines, 2000U) << "the Return was echoed";
  termios after{};
  tcgetattr(p.slave(), &after);
  EXPECT_EQ(after.c_lflag, p.initial_mode().c_lflag);
}

TEST_F(Screen, AReturnTypedBeforeRawModeStillEndsTheRun) {
  // Typed while the shell still starts zirn: the terminal's line mode (ICRNL) turns the
  // Return into LF before zirn sets its own mode. It is a Return all the same. The shell
  // starts zirn only once the Return is typed.
  ASSERT_EQ(::mkfifo(dir.file("go").c_str(), 0600), 0);
  PtyProcess p({"/bin/sh", "-c", "read go < go; exec " + zirn_binary() + " a.pic a.pic"},
               {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm")});
  p.send("\r");
  const int go = ::open(dir.file("go").c_str(), O_WRONLY);
  ASSERT_GE(go, 0);
  ASSERT_EQ(::write(go, "\n", 1), 1);
  ::close(go);
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?1;2c");
  EXPECT_EQ(p.wait_exit(kPatience), 0) << "Return ends the run after one picture";
}

// Only what was typed before raw mode went through the line mode's CR to LF: a Ctrl-J
// typed later is a key like any other, not Return.
TEST_F(Screen, OnlyKeysTypedBeforeRawModeHaveTheirReturnTranslated) {
  ASSERT_EQ(::mkfifo(dir.file("go").c_str(), 0600), 0);
  // "x" ends a line of the line mode here, so that it is read before zirn sets its mode.
  PtyProcess p(
      {"/bin/sh", "-c",
       "stty eol x; echo READY; read go < go; exec " + zirn_binary() + " a.pic b.pic a.pic"},
      {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm")});
  ASSERT_TRUE(p.wait_for_text("READY", kPatience));
  p.send("x");
  const int go = ::open(dir.file("go").c_str(), O_WRONLY);
  ASSERT_GE(go, 0);
  ASSERT_EQ(::write(go, "\n", 1), 1);
  ::close(go);
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?1;2c");
  ASSERT_TRUE(p.wait_for_text("\x1b]2;b.pic", kPatience)) << "x answered a.pic";
  p.clear_output();
  p.send("\n");
  ASSERT_TRUE(p.wait_for_text("\x1b]2;a.pic", kPatience)) << "Ctrl-J ended the run";
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
}

TEST_F(Screen, ABackgroundRunThatOnlyPrintsIsNotStopped) {
  // A shell with job control starts zirn in the background: it is not in the terminal's
  // foreground process group, so setting the terminal's mode would stop it.
  PtyProcess p(
      {"/bin/sh", "-c", "set -m; " + zirn_binary() + " missing & wait $!; echo \"status=$?\""},
      {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm")});
  ASSERT_TRUE(p.wait_for_text("status=", kPatience)) << p.output();
  ASSERT_GE(p.wait_exit(kPatience), 0);  // and the line's end after it
  EXPECT_NE(p.output().find("Cant Open missing"), std::string::npos) << p.output();
  EXPECT_NE(p.output().find("status=1"), std::string::npos) << p.output();
}

TEST_F(Screen, WithStandardInputClosedKeysComeRawFromTheTerminal) {
  PtyProcess p({"/bin/sh", "-c", "exec 0<&-; exec " + zirn_binary() + " a.pic b.pic"},
               {.cwd = dir.path(), .start_raw = false, .env = terminal_env("xterm")});
  ASSERT_TRUE(p.wait_for_text(kDeviceAttributesQuery, kPatience));
  p.send("\x1b[?1;2c");
  ASSERT_TRUE(p.wait_for_text("\x1b]2;a.pic", kPatience));
  p.send("x");  // one key, no Return: the next picture at once
  ASSERT_TRUE(p.wait_for_text("\x1b]2;b.pic", kPatience)) << "the key waited for a line";
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  termios after{};
  tcgetattr(p.slave(), &after);
  EXPECT_EQ(after.c_lflag, p.initial_mode().c_lflag) << "the terminal's mode is back";
}

TEST_F(Screen, NothingIsDrawnWhenOutputIsNotATerminal) {
  const RunResult r = run_zirn({"a.pic"}, " ", dir.path());
  EXPECT_EQ(r.out, "\x1bz");
}

// A dumb terminal shows no pictures: the user is told so once, on the text screen, with
// how to see them, and each picture still waits for its key. Nothing is sent that a
// dumb terminal would show as garbage: no query, no picture, no title.
TEST_F(Screen, ADumbTerminalIsToldOnceThatItShowsNoPictures) {
  const std::string note = "this terminal (TERM=dumb) shows no pictures";
  PtyProcess p({zirn_binary(), "a.pic", "missing", "b.pic"},
               {.cwd = dir.path(), .env = terminal_env("dumb")});
  ASSERT_TRUE(p.wait_for_text(note, kPatience)) << p.output();
  EXPECT_NE(p.output().find("zirn-convert"), std::string::npos) << p.output();
  p.send(" ");
  // The next name's line shows the first key was taken; b.pic waits for its own.
  ASSERT_TRUE(p.wait_for_text("Cant Open missing", kPatience)) << p.output();
  EXPECT_TRUE(p.running()) << "b.pic did not wait for its key";
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 1);
  const std::string& out = p.output();
  EXPECT_EQ(out.find(note), out.rfind(note)) << "said more than once: " << out;
  EXPECT_LT(out.find(note), out.find("Cant Open")) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "an escape sent to a dumb terminal: " << out;
}

TEST_F(Screen, ATerminalThatNeverAnswersCostsTheDeadlineOnceAndGetsSymbols) {
  PtyProcess p({zirn_binary(), "a.pic", "b.pic"},
               {.cwd = dir.path(), .env = terminal_env("xterm-256color")});
  // Symbols in 256 colours once the 2 s deadline has passed (within 10 s even on a busy
  // machine: no timing is judged here, only that it comes).
  ASSERT_TRUE(p.wait_for_text("\xe2\x96\x80", kPatience));
  EXPECT_NE(p.output().find("\x1b[38;5;"), std::string::npos);
  // Each key once the picture is whole and zirn waits for it: a symbol seen may still be
  // the first picture's, and a second key typed while the first is answered is dropped.
  ASSERT_TRUE(p.wait_for_key_wait());
  p.clear_output();
  p.send(" ");
  // The second picture asks nothing again.
  ASSERT_TRUE(p.wait_for_text("\x1b]2;b.pic", kPatience));
  ASSERT_TRUE(p.wait_for_key_wait());
  EXPECT_NE(p.output().find("\xe2\x96\x80"), std::string::npos);
  EXPECT_EQ(p.output().find("\x1b[c"), std::string::npos);
  p.send(" ");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
}

}  // namespace
}  // namespace zirn_test
