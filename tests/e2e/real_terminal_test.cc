// Runs in real terminals under Xvfb: xterm as a VT340 (sixel, in a small and a big
// window), kitty (kitty graphics, Mesa's software renderer), tmux inside kitty, Konsole
// (kitty graphics), mlterm (sixel), and plain xterm (symbols). A screenshot while
// the picture is up must hold the expected frame pixel for pixel (for symbols: the exact
// colours), and after the key the text that was on the screen before must be back.
// Each program starts with a home, settings and cache of its own (ProgramHome): what a
// user's folders remember from earlier runs never comes in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"
#include "tests/support/x_display.h"

namespace zirn_test {
namespace {

constexpr std::uint32_t kBackground = 0x7F7F7F;  // xterm's gray50

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

void include(Box& b, int x, int y) {
  b.x0 = std::min(b.x0, x);
  b.y0 = std::min(b.y0, y);
  b.x1 = std::max(b.x1, x);
  b.y1 = std::max(b.y1, y);
}

// Where the terminal's background shows: the window's inside.
Box window_box(const RgbImage& shot) {
  Box b;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (shot.at(x, y) == kBackground) include(b, x, y);
  return b;
}

// The smallest box inside the window holding every pixel that is not the background.
Box picture_box(const RgbImage& shot, const Box& window) {
  Box b;
  for (int y = window.y0; y <= std::min(window.y1, shot.height - 1); ++y)
    for (int x = window.x0; x <= std::min(window.x1, shot.width - 1); ++x) {
      if (shot.at(x, y) == kBackground) continue;
      include(b, x, y);
    }
  return b;
}

// A terminal to run zirn in, and what its screenshot must show.
struct RealTerminal {
  std::string name;
  std::vector<std::string> command;  // the terminal, up to the command it runs
  std::vector<std::string> env;      // besides DISPLAY
  bool exact_frame = true;           // the 640 x 480 frame pixel for pixel; else the exact colours
  bool in_tmux = false;              // zirn runs in tmux (passthrough on) inside the terminal
  int scale = 1;                     // the frame is shown this many times its size
  std::string screen = "1024x768x24";  // Xvfb's screen
  // When set ("W H", pixels): after the first picture, in a window too small for the frame
  // (judged by its colours), the window is made this large, and the frame must then be
  // there pixel for pixel.
  std::string resize_to = "";
  // Files its own home holds before it starts (paths below HOME, such as its settings).
  std::vector<std::pair<std::string, std::string>> home_files = {};
};

// Every colour of the screenshot inside the picture is one of the eight exactly, and the
// eight the card shows are there: no terminal palette's approximation (xterm's red is
// 205,0,0, its blue 0,0,238).
void expect_exact_colours(const RgbImage& shot, const Box& box) {
  std::set<std::uint32_t> seen;
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x) seen.insert(shot.at(x, y));
  for (int c = 0; c < 8; ++c)
    EXPECT_TRUE(seen.count(colour_hex(c))) << "colour " << c << " missing";
  for (std::uint32_t dim : {0xCD0000U, 0x0000EEU, 0x00CD00U, 0xE5E5E5U})
    EXPECT_FALSE(seen.count(dim)) << std::hex << dim << ": a palette's colour, not the picture's";
}

// Whether the box holds the picture's frame at `scale` times its size, pixel for pixel.
bool frame_at(const RgbImage& shot, const Box& box, const std::string& picture, int scale) {
  if (box.x1 - box.x0 + 1 != 640 * scale || box.y1 - box.y0 + 1 != 480 * scale) return false;
  for (int y = 0; y < 480 * scale; ++y)
    for (int x = 0; x < 640 * scale; ++x)
      if (shot.at(box.x0 + x, box.y0 + y) !=
          colour_hex(frame_colour(picture, x / scale, y / scale)))
        return false;
  return true;
}

void show_in(const RealTerminal& t) {
  if (!have(t.command[0].c_str()) || !have("Xvfb") || !have("import") ||
      (t.in_tmux && !have("tmux")))
    GTEST_SKIP() << t.name << ", Xvfb, tmux and ImageMagick come with scripts/install-deps";
  TempDir d;
  const std::string picture = read_file(samples_dir() + "/testcard.pic");
  d.write("card.pic", picture);
  ASSERT_EQ(::mkfifo(d.file("keys").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(d.file("go").c_str(), 0600), 0);
  d.write("run.sh",
          "#!/bin/sh\n"
          "echo 'BEFORE-TEXT: the first line, which is back after the picture'\n"
          "read x < go\n"
          "'" +
              zirn_binary() +
              "' card.pic < keys\n"
              "echo status=$?\n"
              // The terminal stays open with the text back until the test has its shot.
              "sleep 60\n");
  ASSERT_TRUE(run_command("chmod +x " + d.file("run.sh")));
  // The terminal, tmux, the display and the screenshots: nothing from the user's home.
  const ProgramHome home;
  for (const auto& [name, bytes] : t.home_files) home.write(name, bytes);

  const Xvfb xvfb(t.screen, home);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::string& display = xvfb.display();

  std::vector<std::string> env = home.env();
  env.insert(env.end(), t.env.begin(), t.env.end());
  env.push_back("DISPLAY=" + display);
  std::vector<std::string> command = t.command;
  // tmux's server outlives the terminal: it has a socket of its own, and goes at the end.
  struct TmuxServer {
    const ProgramHome& home;
    std::string socket;
    ~TmuxServer() {
      if (!socket.empty()) (void)home.run("tmux -S '" + socket + "' kill-server 2>/dev/null");
    }
  } tmux{home, {}};
  if (t.in_tmux) {
    tmux.socket = d.file("tmux.sock");
    d.write("tmux.conf", "set -g allow-passthrough on\nset -g status off\n");
    for (const std::string& a :
         {std::string("tmux"), std::string("-S"), tmux.socket, std::string("-f"),
          d.file("tmux.conf"), std::string("new-session")})
      command.push_back(a);
  }
  command.emplace_back("./run.sh");
  Child terminal(command, env, d.path());
  auto shoot = [&](const std::string& name) -> std::optional<RgbImage> {
    const std::string path = d.file(name);
    if (!home.run("DISPLAY=" + display + " import -window root " + path + " 2>/dev/null"))
      return std::nullopt;
    return decode_png_file(path);
  };
  // Screenshots one after another until `done` holds of one (kPatience at most); the last.
  auto shoot_until = [&](const std::string& name,
                         const std::function<bool(const RgbImage&)>& done) {
    std::optional<RgbImage> shot;
    eventually([&] {
      shot = shoot(name);
      return shot && done(*shot);
    });
    return shot;
  };
  // The text screen before the picture: wait until the script's line is there and the
  // terminal has finished drawing it (two shots alike), or the terminal has ended. A line
  // of text is far wider than it is tall; the cursor alone, which a slow terminal may show
  // for a while before the script has written, is not.
  Box window;
  std::optional<RgbImage> previous;
  bool text_shown = false;
  const std::optional<RgbImage> before = shoot_until("before.png", [&](const RgbImage& shot) {
    window = window_box(shot);
    const bool settled = previous && previous->rgb == shot.rgb;
    previous = shot;
    const Box text = picture_box(shot, window);
    text_shown = window.x1 > 0 && text.x1 - text.x0 + 1 > 4 * (text.y1 - text.y0 + 1);
    return (settled && text_shown) || !terminal.running();
  });
  // Ended without a window: the terminal cannot start here (kitty without OpenGL, say).
  // One still starting is slow, not missing.
  if (window.x1 < 0 && !terminal.running())
    GTEST_SKIP() << t.name << " ended without opening a window under Xvfb";
  ASSERT_TRUE(before && window.x1 >= 0)
      << t.name << ": no window within " << kPatience.count() << " ms";
  ASSERT_TRUE(text_shown) << t.name << ": the script's line never came";
  if (t.resize_to.empty()) {
    ASSERT_GE(window.x1 - window.x0 + 1, 640 * t.scale) << t.name;
  }
  const int keys = ::open(d.file("keys").c_str(), O_RDWR);
  const int go = ::open(d.file("go").c_str(), O_RDWR);
  ASSERT_GE(keys, 0);
  ASSERT_EQ(::write(go, "\n", 1), 1);

  Box box;
  // All of the picture drawn, which a terminal may do over several frames: the frame
  // exactly, or symbols the window's size in all eight colours.
  const std::optional<RgbImage> shown = shoot_until("shown.png", [&](const RgbImage& shot) {
    box = picture_box(shot, window);
    if (t.exact_frame) {
      return frame_at(shot, box, picture, t.scale);
    }
    if (box.x1 - box.x0 <= 300 || box.y1 - box.y0 <= 200) return false;
    std::set<std::uint32_t> seen;
    for (int y = box.y0; y <= box.y1; ++y)
      for (int x = box.x0; x <= box.x1; ++x) seen.insert(shot.at(x, y));
    for (int c = 0; c < 8; ++c)
      if (!seen.count(colour_hex(c))) return false;
    return true;
  });
  ASSERT_TRUE(shown) << t.name;
  if (t.exact_frame) {
    ASSERT_EQ(box.x1 - box.x0 + 1, 640 * t.scale) << t.name;
    ASSERT_EQ(box.y1 - box.y0 + 1, 480 * t.scale) << t.name;
    for (int y = 0; y < 480 * t.scale; ++y)
      for (int x = 0; x < 640 * t.scale; ++x)
        ASSERT_EQ(shown->at(box.x0 + x, box.y0 + y),
                  colour_hex(frame_colour(picture, x / t.scale, y / t.scale)))
            << t.name << " " << x << "," << y;
  } else {
    expect_exact_colours(*shown, box);
  }
  if (!t.resize_to.empty()) {
    // Made larger: the picture is drawn again, now with room for all of it.
    ASSERT_TRUE(home.run("DISPLAY=" + display + " xdotool search --onlyvisible --class " +
                         t.command[0] + " windowsize " + t.resize_to));
    Box grown;
    const std::optional<RgbImage> big = shoot_until("big.png", [&](const RgbImage& shot) {
      grown = picture_box(shot, window_box(shot));
      return frame_at(shot, grown, picture, 1);
    });
    ASSERT_TRUE(big) << t.name;
    ASSERT_EQ(grown.x1 - grown.x0 + 1, 640) << t.name << ": not redrawn at the new size";
    ASSERT_EQ(grown.y1 - grown.y0 + 1, 480) << t.name;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        ASSERT_EQ(big->at(grown.x0 + x, grown.y0 + y), colour_hex(frame_colour(picture, x, y)))
            << t.name << " resized, " << x << "," << y;
  }

  // The first text line (BEFORE-TEXT) as it was, exactly.
  auto first_line_back = [&](const RgbImage& shot) {
    for (int y = window.y0; y < window.y0 + 14; ++y)
      for (int x = window.x0; x <= window.x1; ++x)
        if (shot.at(x, y) != before->at(x, y)) return false;
    return true;
  };
  ASSERT_EQ(::write(keys, " ", 1), 1);
  // The picture gone and the text drawn again, which a terminal may do in two frames.
  const std::optional<RgbImage> after = shoot_until("after.png", [&](const RgbImage& shot) {
    return picture_box(shot, window).y1 - window.y0 < 100 && first_line_back(shot);
  });
  ASSERT_TRUE(after) << t.name;
  // The first text line (BEFORE-TEXT) is back exactly; the picture is gone.
  const Box rest = picture_box(*after, window);
  EXPECT_LT(rest.y1 - window.y0, 100) << t.name;  // the text lines at the top of the window
  for (int y = window.y0; y < window.y0 + 14; ++y)
    for (int x = window.x0; x <= window.x1; ++x)
      ASSERT_EQ(after->at(x, y), before->at(x, y)) << t.name << " " << x << "," << y;
  ::close(keys);
  ::close(go);
}

TEST(RealTerminal, XtermSixelShowsTheExactFrameAndGivesTheTextBack) {
  show_in(
      {"xterm",
       {"xterm", "-ti", "vt340", "-geometry", "120x45+0+0", "-bg", "gray50", "-fg", "black", "-e"},
       {}});
}

// A window too small for the picture (a smooth shrink, judged by its colours), then made
// large enough: the picture is drawn again, pixel for pixel.
TEST(RealTerminal, XtermSixelResizedFromSmallToBig) {
  if (!have("xdotool")) GTEST_SKIP() << "xdotool comes with scripts/install-deps --tests";
  show_in(
      {"xterm, small then big",
       {"xterm", "-ti", "vt340", "-geometry", "80x30+0+0", "-bg", "gray50", "-fg", "black", "-e"},
       {},
       false,
       false,
       1,
       "1024x768x24",
       "800 640"});
}

// A window with room for three times the size (1980 x 1560 pixels): xterm drops a sixel
// picture larger than its maxGraphicSize (1000 x 1000 unless set) whole, and says so when
// asked its limit, so the picture stays within 1000 x 1000.
TEST(RealTerminal, XtermSixelInABigWindowStaysWithinItsLargestPicture) {
  show_in(
      {"xterm, room for 3x",
       {"xterm", "-ti", "vt340", "-geometry", "330x120+0+0", "-bg", "gray50", "-fg", "black", "-e"},
       {},
       true,
       false,
       1,
       "2100x1700x24"});
}

// xterm with its maxGraphicSize raised, in a window with room for twice the size (1440 x
// 1040 pixels): asked in the form it answers, it says how large a picture it takes now,
// and the picture is twice the size, pixel for pixel.
TEST(RealTerminal, XtermSixelWithItsLimitRaisedShowsTwiceTheSize) {
  show_in({"xterm, maxGraphicSize 2000x1500",
           {"xterm", "-ti", "vt340", "-xrm", "XTerm*maxGraphicSize: 2000x1500", "-geometry",
            "240x80+0+0", "-bg", "gray50", "-fg", "black", "-e"},
           {},
           true,
           false,
           2,
           "1600x1200x24"});
}

// Whether the screenshot holds the frame that shows `picture`, pixel for pixel, inside
// the window.
bool shows_frame(const RgbImage& shot, const std::string& picture) {
  const Box box = picture_box(shot, window_box(shot));
  if (box.x1 - box.x0 + 1 != 640 || box.y1 - box.y0 + 1 != 480) return false;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (shot.at(box.x0 + x, box.y0 + y) != colour_hex(frame_colour(picture, x, y))) return false;
  return true;
}

// xterm -e zirn: zirn leads its own session, where the kernel drops a stop. Ctrl-Z leaves
// the picture up and the keys raw: the next key, typed into the window, shows the next
// picture (not echoed into a line that waits for a continue).
TEST(RealTerminal, XtermStartingZirnItselfKeepsThePictureOnCtrlZ) {
  if (!have("xterm") || !have("Xvfb") || !have("import") || !have("xdotool"))
    GTEST_SKIP() << "xterm, Xvfb, ImageMagick and xdotool come with scripts/install-deps --tests";
  TempDir d;
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  const std::string white(92160, '\xff');
  d.write("a.pic", card);
  d.write("b.pic", white);
  const ProgramHome home;
  const Xvfb xvfb("1024x768x24", home);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::string x = "DISPLAY=" + xvfb.display() + " ";
  std::vector<std::string> env = home.env();
  env.push_back("DISPLAY=" + xvfb.display());
  const Child terminal({"xterm", "-ti", "vt340", "-geometry", "120x45+0+0", "-bg", "gray50", "-fg",
                        "black", "-e", zirn_binary(), "a.pic", "b.pic"},
                       env, d.path());
  // Screenshots one after another until one shows the picture.
  auto wait_for_frame = [&](const std::string& picture) {
    return eventually([&] {
      if (!home.run(x + "import -window root " + d.file("shot.png") + " 2>/dev/null")) return false;
      const std::optional<RgbImage> shot = decode_png_file(d.file("shot.png"));
      return shot && shows_frame(*shot, picture);
    });
  };
  ASSERT_TRUE(wait_for_frame(card)) << "the first picture never showed";
  // The window has the keyboard's focus (no window manager gives it), then Ctrl-Z and a
  // space, in that order, as typed.
  ASSERT_TRUE(home.run(x + "xdotool search --sync --onlyvisible --class xterm windowfocus --sync"));
  ASSERT_TRUE(home.run(x + "xdotool key ctrl+z"));
  ASSERT_TRUE(home.run(x + "xdotool key space"));
  EXPECT_TRUE(wait_for_frame(white)) << "the key after Ctrl-Z did not show the next picture";
}

// kitty with no settings but these: its window as large as asked, never the size a cache
// remembers from an earlier run.
std::vector<std::string> kitty_command() {
  return {"kitty",
          "--config",
          "NONE",
          "-o",
          "background=#7f7f7f",
          "-o",
          "foreground=#000000",
          "-o",
          "initial_window_width=760",
          "-o",
          "initial_window_height=600",
          "-o",
          "remember_window_size=no",
          "-o",
          "cursor_blink_interval=0",
          "-o",
          "font_size=9"};
}

TEST(RealTerminal, KittyShowsTheExactFrameAndGivesTheTextBack) {
  show_in({"kitty", kitty_command(), {"LIBGL_ALWAYS_SOFTWARE=1"}});
}

// tmux redraws its pane after the picture screen comes up: the picture, which goes to
// kitty through passthrough, must come after that redraw, or the redraw wipes it.
TEST(RealTerminal, TmuxInsideKittyShowsTheExactFrameAndGivesTheTextBack) {
  show_in({"tmux in kitty", kitty_command(), {"LIBGL_ALWAYS_SOFTWARE=1"}, true, true});
}

TEST(RealTerminal, MltermSixelShowsTheExactFrameAndGivesTheTextBack) {
  show_in({"mlterm", {"mlterm", "-g", "110x40+0+0", "-b", "gray50", "-f", "black", "-e"}, {}});
}

// Konsole, KDE's terminal: it answers the kitty graphics query. A profile of our own gives
// it the gray background the screenshots are judged against, and no size over the
// picture when its window is resized ("Size: 110 x 40"); its settings take the window's
// size from the profile, never from an earlier run.
TEST(RealTerminal, KonsoleShowsTheExactFrameAndGivesTheTextBack) {
  if (!have("konsole") || !have("dbus-run-session"))
    GTEST_SKIP() << "konsole comes with scripts/install-deps --tests";
  show_in({"konsole",
           {"dbus-run-session", "konsole", "--nofork", "--profile", "zirn", "-e"},
           {"QT_QPA_PLATFORM=xcb"},
           true,
           false,
           1,
           "1024x768x24",
           "",
           {{".config/konsolerc", "[KonsoleWindow]\nRememberWindowSize=false\n"},
            {".local/share/konsole/zirn.colorscheme",
             "[Background]\nColor=127,127,127\n[BackgroundIntense]\nColor=127,127,127\n"
             "[Foreground]\nColor=0,0,0\n[ForegroundIntense]\nColor=0,0,0\n"
             "[General]\nDescription=zirn\nOpacity=1\n"},
            {".local/share/konsole/zirn.profile",
             "[Appearance]\nColorScheme=zirn\n[General]\nName=zirn\nParent=FALLBACK/\n"
             "TerminalColumns=110\nTerminalRows=40\nShowTerminalSizeHint=false\n"
             "[Scrolling]\nScrollBarPosition=2\n"}}});
}

TEST(RealTerminal, XtermWithoutSixelShowsSymbolsInTheExactColours) {
  show_in(
      {"xterm",
       {"xterm", "-ti", "vt100", "-geometry", "120x45+0+0", "-bg", "gray50", "-fg", "black", "-e"},
       {},
       false});
}

}  // namespace
}  // namespace zirn_test
