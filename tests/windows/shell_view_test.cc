// The viewer window (zirn-view.exe) under wine on a display of the test's own (Xvfb): the
// screen's pixels of its client area, captured with ImageMagick's import, compared pixel
// for pixel with the picture at the scale the area holds; the title, the words for a name
// that does not open, the keys and the exit status, through a probe beside it that finds
// the window and sends it keys (tests/windows/shell_view_probe.cc).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "picture/format.h"
#include "picture/scale.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"
#include "tests/support/x_display.h"
#include "tests/windows/wine.h"

namespace zirn_test {
namespace {

// The viewer and the probe, in the Windows build's folder of the shell's programs.
std::string viewer() { return windows_build_file("windows/shell/zirn-view.exe"); }
std::string view_probe() { return windows_build_file("windows/shell/shell_view_probe.exe"); }
constexpr int kScreenWidth = 1600, kScreenHeight = 1200;

// The viewer running in the prefix, its exit status waited for by `status`; ended with
// the prefix's programs if the test leaves it running.
class Viewer {
 public:
  Viewer(const WinePrefix& wine, std::vector<std::string> names) : wine_(wine) {
    names.insert(names.begin(), viewer());
    run_ = std::async(std::launch::async, [this, names] { return wine_.run_beside(names); });
  }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;
  ~Viewer() {
    if (run_.valid()) {
      wine_.end();
      run_.wait();
    }
  }
  // Its exit status, once it has ended (kPatience at most).
  int status() {
    if (run_.wait_for(kPatience) != std::future_status::ready) return -1;
    return run_.get().status;
  }

 private:
  const WinePrefix& wine_;
  std::future<ProgramResult> run_;
};

// Runs the probe's steps; its output when one fails.
::testing::AssertionResult probe(const WinePrefix& wine, std::vector<std::string> steps) {
  steps.insert(steps.begin(), view_probe());
  const ProgramResult r = wine.run_beside(steps);
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "probe status " << r.status << ": " << r.out << r.err;
}

// What a probe step writes to a file.
std::string probed(const WinePrefix& wine, const std::string& step) {
  const std::string out = wine.files().file("probed");
  if (!probe(wine, {step, WinePrefix::windows_path(out)})) return "";
  return read_file(out);
}

struct Place {
  int width, height;           // the client area
  int factor;                  // the whole-number scale, 0 for a smooth shrink
  int x, y, shown_w, shown_h;  // where the picture is in it
};

// The first pixel of the screen's client area that is not the picture placed as `place`
// says (black around it), or "" when all are. The area is at `left`, `top`.
std::string difference(const std::string& screen, int left, int top, const Place& place,
                       const picture::Frame& frame) {
  const picture::ScaledImage shown =
      picture::scale_frame(frame, place.shown_w, place.shown_h, picture::Shrink::averaged);
  for (int y = 0; y < place.height; ++y)
    for (int x = 0; x < place.width; ++x) {
      picture::Rgb want;
      const int px = x - place.x, py = y - place.y;
      if (px >= 0 && py >= 0 && px < place.shown_w && py < place.shown_h)
        want = place.factor > 0
                   ? picture::colour_rgb(frame.at(px / place.factor, py / place.factor))
                   : shown.pixel(px, py);
      const std::size_t at = 3 * (static_cast<std::size_t>(top + y) * kScreenWidth +
                                  static_cast<std::size_t>(left + x));
      if (at + 3 > screen.size()) return "off the screen";
      const picture::Rgb got{static_cast<std::uint8_t>(screen[at]),
                             static_cast<std::uint8_t>(screen[at + 1]),
                             static_cast<std::uint8_t>(screen[at + 2])};
      if (!(got == want)) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  return "";
}

// Whether the viewer's client area on the screen comes to show `frame` as `place` says;
// the last difference when it does not.
::testing::AssertionResult shows(const WinePrefix& wine, const std::string& display,
                                 const picture::Frame& frame, const Place& place) {
  int left = 0, top = 0, width = 0, height = 0;
  if (std::sscanf(probed(wine, "where").c_str(), "%d %d %d %d", &left, &top, &width, &height) != 4)
    return ::testing::AssertionFailure() << "no place";
  if (width != place.width || height != place.height)
    return ::testing::AssertionFailure() << "client area " << width << "x" << height;
  const std::string capture = wine.files().file("screen.rgb");
  std::string last;
  // The window's pixels reach the X server when wine flushes them: wait for them.
  const bool same = eventually([&] {
    if (!run_command("import -display " + display + " -window root -depth 8 rgb:" + capture))
      return false;
    last = difference(read_file(capture), left, top, place, frame);
    return last.empty();
  });
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs at " << last;
}

picture::Frame frame_of(const std::string& bytes) {
  return picture::decode_picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// A picture whose neighbouring pixels mostly differ: any pixel out of place shows.
std::string busy_picture() {
  const picture::Frame screen = test_frame();
  picture::Frame p{picture::kWidth, picture::kHeight, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.pixels.push_back(screen.at(x + picture::kScreenLeft, y));
  const std::vector<std::uint8_t> bytes = picture::encode_picture(p);
  return std::string(bytes.begin(), bytes.end());
}

struct Screen {
  ProgramHome home;
  Xvfb xvfb{std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", home};
};

TEST(Viewer, ShowsEachPictureAtTheLargestWholeScaleThatFits) {
  Screen screen;
  ASSERT_FALSE(screen.xvfb.display().empty());
  WinePrefix wine(screen.xvfb.display());
  const std::string a = busy_picture(), b = pattern_picture(2);
  wine.files().write("a.pic", a);
  wine.files().write("b.pic", b);
  Viewer viewer(wine, {"a.pic", "b.pic"});
  ASSERT_TRUE(probe(wine, {"title", "a.pic"}));
  EXPECT_EQ(probed(wine, "dpi"), "2\n");  // per-monitor aware (DPI_AWARENESS_PER_MONITOR_AWARE)
  // At 96 DPI it opens at scale 1: the client area is the picture.
  EXPECT_TRUE(shows(wine, screen.xvfb.display(), frame_of(a), {512, 480, 1, 0, 0, 512, 480}));
  const std::vector<Place> places = {
      {1100, 1000, 2, 38, 20, 1024, 960},  // scale 2, centred
      {1023, 959, 1, 255, 239, 512, 480},  // a pixel short of 2: scale 1
      {256, 300, 0, 0, 30, 256, 240},      // smaller than the picture: a smooth shrink
      {300, 200, 0, 43, 0, 213, 200},      // its height the limit
  };
  for (const Place& place : places) {
    SCOPED_TRACE(std::to_string(place.width) + "x" + std::to_string(place.height));
    ASSERT_TRUE(probe(wine, {"client", std::to_string(place.width), std::to_string(place.height)}));
    EXPECT_TRUE(shows(wine, screen.xvfb.display(), frame_of(a), place));
  }
  ASSERT_TRUE(probe(wine, {"client", "1100", "1000", "key", "32", "title", "b.pic"}));
  EXPECT_TRUE(shows(wine, screen.xvfb.display(), frame_of(b), places[0]));
  ASSERT_TRUE(probe(wine, {"key", "13", "gone"}));
  EXPECT_EQ(viewer.status(), 0);
}

TEST(Viewer, OpensAtTheScaleOfTheMonitorsDpi) {
  Screen screen;
  ASSERT_FALSE(screen.xvfb.display().empty());
  WinePrefix wine(screen.xvfb.display());
  // 200 %: 192 dots an inch.
  ASSERT_EQ(wine.run({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                      "REG_DWORD", "/d", "192", "/f"})
                .status,
            0);
  const std::string a = busy_picture();
  wine.files().write("a.pic", a);
  Viewer viewer(wine, {"a.pic"});
  ASSERT_TRUE(probe(wine, {"title", "a.pic"}));
  EXPECT_TRUE(shows(wine, screen.xvfb.display(), frame_of(a), {1024, 960, 2, 0, 0, 1024, 960}));
  ASSERT_TRUE(probe(wine, {"key", "13", "gone"}));
  EXPECT_EQ(viewer.status(), 0);
}

TEST(Viewer, SaysCantOpenAndAnswersTheKeysAsZirnDoes) {
  Screen screen;
  ASSERT_FALSE(screen.xvfb.display().empty());
  WinePrefix wine(screen.xvfb.display());
  wine.files().write("a.pic", pattern_picture(1));
  wine.files().write("b.pic", pattern_picture(2));
  wine.files().write("c.pic", pattern_picture(3));
  const std::string unicode = "Bild \xC3\xBC \xE5\x9B\xBE.pic";  // "Bild ü 图.pic"
  wine.files().write(unicode, pattern_picture(4));
  wine.files().mkdir("folder");
  {
    Viewer viewer(wine, {"a.pic", "missing.pic", "folder", unicode});
    ASSERT_TRUE(probe(wine, {"title", "a.pic"}));
    EXPECT_EQ(probed(wine, "text"), "");
    ASSERT_TRUE(probe(wine, {"key", "32", "title", "missing.pic"}));
    EXPECT_EQ(probed(wine, "text"), "Cant Open missing.pic");
    // Left goes back; Up goes back no further than the first; Shift alone is no key; any
    // other key (A, Down) the next. Each key is answered before the probe goes on.
    ASSERT_TRUE(probe(wine, {"key", "37", "title", "a.pic", "key", "38", "key", "16", "key", "65",
                             "title", "missing.pic", "key", "40", "title", "folder"}));
    EXPECT_EQ(probed(wine, "text"), "Cant Open folder");
    ASSERT_TRUE(probe(wine, {"key", "32", "title", unicode}));
    EXPECT_EQ(probed(wine, "text"), "");
    // Past the last picture: the end, and a name did not open.
    ASSERT_TRUE(probe(wine, {"key", "32", "gone"}));
    EXPECT_EQ(viewer.status(), 1);
  }
  {
    // Return ends the run at once.
    Viewer viewer(wine, {"a.pic", "b.pic", "c.pic"});
    ASSERT_TRUE(probe(wine, {"title", "a.pic", "key", "13", "gone"}));
    EXPECT_EQ(viewer.status(), 0);
  }
  {
    // No names: how to use it, and any key ends it.
    Viewer viewer(wine, {});
    ASSERT_TRUE(probe(wine, {"title", "zirn-view"}));
    EXPECT_EQ(probed(wine, "text").rfind("Usage: zirn-view PICTURE...", 0), 0U);
    ASSERT_TRUE(probe(wine, {"key", "32", "gone"}));
    EXPECT_EQ(viewer.status(), 2);
  }
}

}  // namespace
}  // namespace zirn_test
