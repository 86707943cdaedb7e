// zirn's web page (build/web/zirn.html) in Debian's headless Chromium, opened from
// file:// and driven by tests/web/driver.mjs through puppeteer-core, and the JavaScript
// module (build/web/zirn.mjs) in Node through tests/web/module.mjs. What the page shows
// is found pixel for pixel in screenshots; what it saves and what the module makes are
// compared with what the built zirn-convert makes of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "picture/format.h"
#include "tests/support/bombs.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

const std::string kPage = std::string(ZIRN_WEB_DIR) + "/zirn.html";
const std::string kModule = std::string(ZIRN_WEB_DIR) + "/zirn.mjs";
const std::string kDriver = std::string(ZIRN_SOURCE_DIR) + "/tests/web/driver.mjs";
const std::string kModuleDriver = std::string(ZIRN_SOURCE_DIR) + "/tests/web/module.mjs";

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// A page's state as the driver wrote it: key=value lines, messages and thumbnails in order.
struct PageState {
  std::string title, label, focus, canvas, picture;
  std::string counter, name, announce, status, layout, zoom, original;
  bool viewer = false, overflow = false, help = false;
  std::vector<std::string> messages, thumbnails;
};

PageState read_state(const std::string& path) {
  PageState s;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "title") s.title = value;
    if (key == "label") s.label = value;
    if (key == "focus") s.focus = value;
    if (key == "canvas") s.canvas = value;
    if (key == "picture") s.picture = value;
    if (key == "viewer") s.viewer = value == "1";
    if (key == "overflow") s.overflow = value == "1";
    if (key == "help") s.help = value == "1";
    if (key == "counter") s.counter = value;
    if (key == "name") s.name = value;
    if (key == "announce") s.announce = value;
    if (key == "status") s.status = value;
    if (key == "layout") s.layout = value;
    if (key == "zoom") s.zoom = value;
    if (key == "original") s.original = value;
    if (key == "message") s.messages.push_back(value);
    if (key == "thumbnail") s.thumbnails.push_back(value);
  }
  return s;
}

// Where a run's page comes from: zirn.html opened from disk, or served from its folder on
// 127.0.0.1 (with a content policy when one is given) and the system's
// colour scheme ("dark" or "light"; the browser's own when empty).
struct Served {
  std::string page = kPage;
  std::optional<std::string> csp;
  bool serve = false;
  std::string scheme;
};

Served served_with(const std::string& page, std::optional<std::string> csp) {
  Served s;
  s.page = page;
  s.csp = std::move(csp);
  s.serve = true;
  return s;
}

// One run of the page: a window of width x height CSS pixels at `ratio` device pixels
// each, the steps (JSON, without the brackets) done in order; states, screenshots and
// downloads land in out().
class PageRun {
 public:
  PageRun(int width, int height, double ratio, const std::string& steps,
          const Served& served = {}) {
    std::ostringstream r;
    r << ratio;
    const std::string plan =
        "{\"viewport\": {\"width\": " + std::to_string(width) +
        ", \"height\": " + std::to_string(height) + ", \"deviceScaleFactor\": " + r.str() + "}, " +
        (served.csp     ? "\"serve\": {\"csp\": " + quoted(*served.csp) + "}, "
         : served.serve ? "\"serve\": {}, "
                        : std::string()) +
        (served.scheme.empty() ? std::string()
                               : "\"colorScheme\": " + quoted(served.scheme) + ", ") +
        "\"steps\": [" + steps + "]}";
    const std::string plan_path = files_.write("plan.json", plan);
    result_ = run_program({"/usr/bin/node", kDriver, served.page, plan_path, out_.path()}, "",
                          home_.shell());
  }
  std::string out(const std::string& name) const { return out_.file(name); }
  PageState state(const std::string& name) const { return read_state(out(name + ".state")); }
  // What went wrong, for the test's message: empty when nothing did.
  std::string errors() const {
    return read_file(out("errors.txt")) + (result_.status == 0 ? "" : result_.err);
  }
  // Every URL the page asked for, but the page itself and the blob: URLs of the files
  // it was given (which name memory of the page's own, not a place).
  std::vector<std::string> other_requests() const {
    std::vector<std::string> others;
    std::istringstream in(read_file(out("requests.txt")));
    std::string url;
    while (std::getline(in, url))
      if (url != "file://" + kPage && !url.starts_with("blob:null/")) others.push_back(url);
    return others;
  }

 private:
  ProgramHome home_;
  TempDir files_, out_;
  ProgramResult result_;
};

// What axe-core found at a step of the run, a line a violation: empty when nothing, and
// never empty when the step did not run.
std::string axe_found(const PageRun& run, const std::string& name) {
  const std::string path = run.out(name + ".axe");
  return std::filesystem::exists(path) ? read_file(path) : "(axe-core did not run)";
}

std::string open_step(const std::vector<std::string>& paths) {
  std::string s = "{\"open\": [";
  for (std::size_t i = 0; i < paths.size(); ++i) s += (i ? ", " : "") + quoted(paths[i]);
  return s + "]}";
}
std::string step(const std::string& key, const std::string& value) {
  return "{" + quoted(key) + ": " + quoted(value) + "}";
}
std::string save_step(const std::string& selector, const std::string& as) {
  return "{\"save\": " + quoted(selector) + ", \"as\": " + quoted(as) + "}";
}

// Whether the screenshot holds `frame` at `scale` device pixels a pixel, its corner at
// (left, top), every pixel; the first difference in `why`.
bool shows(const RgbImage& shot, const picture::Frame& frame, int scale, int left, int top,
           std::string& why) {
  if (left < 0 || top < 0 || left + frame.width * scale > shot.width ||
      top + frame.height * scale > shot.height) {
    why = "the frame does not fit the screenshot";
    return false;
  }
  for (int y = 0; y < frame.height * scale; ++y)
    for (int x = 0; x < frame.width * scale; ++x) {
      const picture::Rgb c = picture::colour_rgb(frame.at(x / scale, y / scale));
      const std::uint32_t want = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      if (shot.at(left + x, top + y) != want) {
        why = "pixel " + std::to_string(x) + "," + std::to_string(y) + " of the scaled frame";
        return false;
      }
    }
  return true;
}

// The frame of a picture file, as the viewer reads it; the screen around it when asked.
picture::Frame frame_of_file(const std::string& path, bool screen) {
  const std::string bytes = read_file(path);
  const picture::Frame f =
      picture::decode_picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return screen ? picture::screen_frame(f) : f;
}

// A photograph-like image: smooth colour fields, an edge and grain, 8-bit, no profile.
Pixels photo(int width, int height, int bands, unsigned seed) {
  auto grain = std::make_shared<std::vector<int>>(static_cast<std::size_t>(width) *
                                                  static_cast<std::size_t>(height) * 4);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-24, 24);
  for (int& g : *grain) g = noise(rng);
  return {width, height, bands, false, [=](int x, int y, int b) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            double value = b == 0   ? 255 * u
                           : b == 1 ? 255 * v
                           : b == 2 ? 127 + 120 * std::sin(9 * u + 5 * v)
                                    : 255 * (0.25 + 0.75 * u);  // alpha, when there is one
            if (x > width / 2 && y > height / 3 && b < 3) value = 255 - value;
            value += (*grain)[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)) *
                                  4 +
                              static_cast<std::size_t>(b)];
            return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
          }};
}

// The RGBA bytes a browser's ImageData holds of an 8-bit image.
std::string rgba_of(const Pixels& p) {
  std::string out;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const bool grey = p.bands <= 2, alpha = p.bands == 2 || p.bands == 4;
      for (int c = 0; c < 3; ++c) out += static_cast<char>(p.value(x, y, grey ? 0 : c));
      out += static_cast<char>(alpha ? p.value(x, y, p.bands - 1) : 255);
    }
  return out;
}

// A window: its size in CSS pixels and the device pixels to each.
struct Window {
  int width, height;
  double ratio;
};
std::ostream& operator<<(std::ostream& out, const Window& w) {
  return out << w.width << "x" << w.height << " at " << w.ratio;
}

// The device pixels of a screenshot of that window, as the browser lays them out: the
// CSS size times the ratio, rounded either way.
void expect_device_size(const RgbImage& shot, const Window& w) {
  EXPECT_LE(std::abs(shot.width - w.width * w.ratio), 1.0) << w;
  EXPECT_LE(std::abs(shot.height - w.height * w.ratio), 1.0) << w;
}

class WebPage : public ::testing::TestWithParam<Window> {
 protected:
  void SetUp() override { start_image_library(); }
  TempDir files_;
};

// Pictures chosen through the file input, shown one at a time at the largest whole-number
// scale the window holds in device pixels, centred on whole device pixels, at whole and
// fractional ratios alike; a key shows
// the next, the left arrow the one before, Return ends; the file's name is the title and
// the canvas's label. Lines for the files that are neither pictures nor images, while the
// pictures still show; no request but the page's own.
TEST_P(WebPage, ShowsEachPictureExactlyAtTheScaleTheWindowHolds) {
  const Window window = GetParam();
  const std::string card = samples_dir() + "/testcard.pic", bands = samples_dir() + "/gradient.pic";
  const std::string pattern = files_.write("pattern.pic", pattern_picture(3));
  const std::string text = files_.write("notes.txt", "not a picture\n");
  const std::string empty = files_.write("empty", "");
  const PageRun run(
      window.width, window.height, window.ratio,
      open_step({card, text, bands, empty, pattern}) + "," + step("state", "list") + "," +
          step("click", "#grid li:nth-child(1) .thumb") + "," + step("state", "first") + "," +
          step("shot", "first.png") + "," + step("press", "x") + "," + step("state", "second") +
          "," + step("shot", "second.png") + "," + step("press", "ArrowLeft") + "," +
          step("state", "back") + "," + step("press", " ") + "," + step("press", "ArrowRight") +
          "," + step("shot", "third.png") + "," + step("state", "third") + "," +
          step("press", "Enter") + "," + step("state", "ended"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.other_requests(), std::vector<std::string>{});

  const PageState list = run.state("list");
  EXPECT_EQ(list.thumbnails,
            (std::vector<std::string>{"testcard.pic", "gradient.pic", "pattern.pic"}));
  EXPECT_EQ(list.messages,
            (std::vector<std::string>{"notes.txt: not an image and not a picture (14 bytes)",
                                      "empty: not an image and not a picture (0 bytes)"}));
  EXPECT_FALSE(list.viewer);

  const std::optional<RgbImage> first = decode_png_file(run.out("first.png"));
  ASSERT_TRUE(first);
  expect_device_size(*first, window);
  const int device_w = first->width, device_h = first->height;
  const int scale = std::min(device_w / picture::kWidth, device_h / picture::kHeight);
  ASSERT_GE(scale, 2);
  const int left = (device_w - picture::kWidth * scale) / 2;
  const int top = (device_h - picture::kHeight * scale) / 2;
  const std::pair<std::string, std::string> shown[] = {
      {"first", card}, {"second", bands}, {"third", pattern}};
  for (const auto& [name, path] : shown) {
    const PageState s = run.state(name);
    const std::string file = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(s.viewer) << name;
    EXPECT_EQ(s.title, file);
    EXPECT_EQ(s.label, file);
    const std::optional<RgbImage> shot = decode_png_file(run.out(name + ".png"));
    ASSERT_TRUE(shot) << name;
    ASSERT_EQ(shot->width, device_w);
    std::string why;
    EXPECT_TRUE(shows(*shot, frame_of_file(path, false), scale, left, top, why))
        << name << " at " << scale << "x, " << window << ": " << why;
  }
  EXPECT_EQ(run.state("back").title, "testcard.pic");
  const PageState ended = run.state("ended");
  EXPECT_FALSE(ended.viewer);
  EXPECT_EQ(ended.title, "zirn");
  EXPECT_EQ(ended.focus, "Show testcard.pic");  // back where the viewer was opened from
}

// A window smaller than the picture: the picture shrunk smoothly to fit, its shape kept
// (400 x 300 device pixels hold 320 x 300), never cut.
TEST(WebPageSmall, ShrinksThePictureSmoothlyIntoASmallWindow) {
  const PageRun run(200, 150, 2,
                    open_step({samples_dir() + "/testcard.pic"}) + "," +
                        step("click", "#grid li:nth-child(1) .thumb") + "," +
                        step("state", "shown") + "," + step("shot", "small.png"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.state("shown").picture, "320x300+40+0");
  const std::optional<RgbImage> shot = decode_png_file(run.out("small.png"));
  ASSERT_TRUE(shot);
  // The test card's colour bars, averaged where they meet: colours between the eight.
  std::set<std::uint32_t> colours;
  for (int x = 40; x < 360; ++x) colours.insert(shot->at(x, 60));
  EXPECT_GT(colours.size(), 8u);
}

// The screen around the picture when asked: 640 x 480 in black, at its own scale.
TEST_P(WebPage, ShowsTheScreenAroundAPictureWhenAsked) {
  const Window window = GetParam();
  const std::string card = samples_dir() + "/testcard.pic";
  const PageRun run(window.width, window.height, window.ratio,
                    open_step({card}) + ",{\"select\": {\"screen\": true}}," +
                        step("click", "#grid li:nth-child(1) .thumb") + "," +
                        step("shot", "screen.png"));
  ASSERT_EQ(run.errors(), "");
  const std::optional<RgbImage> shot = decode_png_file(run.out("screen.png"));
  ASSERT_TRUE(shot);
  expect_device_size(*shot, window);
  const int device_w = shot->width, device_h = shot->height;
  const int scale = std::min(device_w / picture::kScreenWidth, device_h / picture::kScreenHeight);
  std::string why;
  EXPECT_TRUE(shows(*shot, frame_of_file(card, true), scale,
                    (device_w - picture::kScreenWidth * scale) / 2,
                    (device_h - picture::kScreenHeight * scale) / 2, why))
      << why;
}

// A desktop at 1 and 2, phones at 3 (390 x 844) and 2.5, a laptop at 125% (1366 x 768): at
// fractional ratios a CSS size is no whole number of device pixels.
INSTANTIATE_TEST_SUITE_P(DevicePixelRatio, WebPage,
                         ::testing::Values(Window{1340, 1030, 1}, Window{690, 530, 2},
                                           Window{390, 844, 3}, Window{412, 915, 2.5},
                                           Window{1366, 768, 1.25}));

// A ZIP's entries as the page stores them: each a local header (30 bytes), the name, the
// data, in order.
struct ZipEntry {
  std::string name;
  std::size_t size;
};
std::vector<ZipEntry> zip_entries(const std::string& zip) {
  std::vector<ZipEntry> entries;
  for (std::size_t at = 0; at + 30 <= zip.size() && zip.compare(at, 4, "PK\3\4") == 0;) {
    auto u16 = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(zip[at + i])) |
             static_cast<std::size_t>(static_cast<unsigned char>(zip[at + i + 1])) << 8;
    };
    const std::size_t size = u16(18) | u16(20) << 16, name_length = u16(26);
    entries.push_back({zip.substr(at + 30, name_length), size});
    at += 30 + name_length + size;
  }
  return entries;
}

class WebSaves : public ::testing::Test {
 protected:
  void SetUp() override { start_image_library(); }
  TempDir files_;
};

// A PNG photo chosen and saved as a picture for each fit and dither: the very bytes
// zirn-convert makes of it. A picture saved as PNG, plain and as the screen at twice the
// size: the converter's frame exactly. "Save all": one ZIP of them all.
TEST_F(WebSaves, PicturesAndPngsAreTheConvertersBytes) {
  const std::string photo_path =
      files_.write("photo.png", encode_image(photo(900, 610, 3, 5), ".png"));
  const std::string card = samples_dir() + "/testcard.pic";
  const char* fits[] = {"contain", "cover", "stretch"};
  const char* dithers[] = {"diffusion", "ordered", "none"};
  std::string steps = open_step({photo_path, card});
  for (const char* fit : fits)
    for (const char* dither : dithers)
      steps += ",{\"select\": {\"fit\": " + quoted(fit) + ", \"dither\": " + quoted(dither) +
               "}}," +
               save_step("#grid li:nth-child(1) .save", std::string(fit) + "-" + dither + ".pic");
  steps += "," + save_step("#grid li:nth-child(2) .save", "card.png");
  steps += ",{\"select\": {\"screen\": true, \"scale\": 2}}," +
           save_step("#grid li:nth-child(2) .save", "card-screen.png");
  steps += "," + save_step("#save-all", "all.zip");
  const PageRun run(1000, 800, 1, steps);
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.other_requests(), std::vector<std::string>{});
  for (const char* fit : fits)
    for (const char* dither : dithers) {
      const std::string name = std::string(fit) + "-" + dither + ".pic";
      const std::string theirs = files_.file("converted-" + name);
      const ProgramResult r = run_program(
          {convert_binary(), "-q", "--fit", fit, "--dither", dither, photo_path, theirs});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(run.out(name)).size(), picture::kPictureBytes);
      EXPECT_TRUE(read_file(run.out(name)) == read_file(theirs)) << name;
      EXPECT_EQ(read_file(run.out(name + ".suggested")), "photo.pic");
    }
  const std::optional<RgbImage> png = decode_png_file(run.out("card.png"));
  ASSERT_TRUE(png);
  std::string why;
  EXPECT_TRUE(shows(*png, frame_of_file(card, false), 1, 0, 0, why)) << why;
  EXPECT_EQ(png->width, picture::kWidth);
  const std::optional<RgbImage> screen = decode_png_file(run.out("card-screen.png"));
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 2 * picture::kScreenWidth);
  EXPECT_TRUE(shows(*screen, frame_of_file(card, true), 2, 0, 0, why)) << why;
  const std::vector<ZipEntry> entries = zip_entries(read_file(run.out("all.zip")));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "photo.pic");
  EXPECT_EQ(entries[1].name, "testcard.png");
  EXPECT_EQ(entries[0].size, picture::kPictureBytes);
}

// The ZIP's entries are plain names (no folder in them, by / or by backslash, none hidden, none
// with a character some systems refuse), apart from each other without regard to case.
TEST_F(WebSaves, ZipEntriesArePlainNamesApartWithoutRegardToCase) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  std::vector<std::string> paths;
  for (const char* name :
       {"..\\..\\evil.pic", "A.PIC", "a.pic", "sub\\A.pic", ".hidden.pic", "what?:*.pic", "..pic"})
    paths.push_back(files_.write(name, card));
  const PageRun run(1000, 800, 1, open_step(paths) + "," + save_step("#save-all", "all.zip"));
  ASSERT_EQ(run.errors(), "");
  std::vector<std::string> names;
  for (const ZipEntry& e : zip_entries(read_file(run.out("all.zip")))) names.push_back(e.name);
  const std::vector<std::string> expected{"evil.png",   "A.png",       "a-2.png",    "A-3.png",
                                          "hidden.png", "what___.png", "picture.png"};
  EXPECT_EQ(names, expected);
  // A real unzip finds the same names from the central directory its end record points
  // to, every entry whole (its CRC checked), and nothing amiss in the archive.
  const ProgramResult test = run_program({"/usr/bin/unzip", "-t", run.out("all.zip")});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
  EXPECT_EQ(test.err, "");
  const ProgramResult listed = run_program({"/usr/bin/unzip", "-Z1", run.out("all.zip")});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::string lines;
  for (const std::string& n : expected) lines += n + "\n";
  EXPECT_EQ(listed.out, lines);
  // Unpacked, each is a file of its own: none written over another.
  const TempDir unpacked;
  ASSERT_EQ(run_program({"/usr/bin/unzip", "-q", run.out("all.zip"), "-d", unpacked.path()}).status,
            0);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(unpacked.path()))
    ++files;
  EXPECT_EQ(files, expected.size());
}

// A dozen saves in a row, as fast as the clicks come: each is a download of the same PNG
// (Chromium drops a page's eleventh download within a second, which the driver waits out).
TEST_F(WebSaves, EverySaveOfADozenInARowIsADownload) {
  const std::string card = samples_dir() + "/testcard.pic";
  std::string steps = open_step({card});
  for (int i = 0; i < 12; ++i)
    steps += "," + save_step("#grid li:nth-child(1) .save", "card" + std::to_string(i) + ".png");
  const PageRun run(1000, 800, 1, steps);
  ASSERT_EQ(run.errors(), "");
  const std::string first = read_file(run.out("card0.png"));
  ASSERT_FALSE(first.empty());
  for (int i = 1; i < 12; ++i)
    EXPECT_TRUE(read_file(run.out("card" + std::to_string(i) + ".png")) == first) << i;
}

// Files dropped onto the page and pasted into it open as chosen ones do.
TEST(WebPageOpening, DroppedAndPastedFilesOpen) {
  const std::string card = samples_dir() + "/testcard.pic", bands = samples_dir() + "/gradient.pic";
  const PageRun run(1000, 800, 1,
                    "{\"drop\": [" + quoted(card) + ", " + quoted(bands) + "]}," + "{\"paste\": [" +
                        quoted(bands) + "]}," + step("state", "list"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.state("list").thumbnails,
            (std::vector<std::string>{"testcard.pic", "gradient.pic", "gradient.pic"}));
}

// Files the browser itself drops onto the page opened from disk (whose entries cannot be
// read there) open as chosen ones do; a folder, which has no other way in, is one line.
TEST(WebPageOpening, FilesTheBrowserDropsOpenFromDisk) {
  const TempDir dir;
  const std::string card = samples_dir() + "/testcard.pic", bands = samples_dir() + "/gradient.pic";
  dir.write("folder/inside.pic", read_file(card));
  const PageRun run(1000, 800, 1,
                    "{\"native_drop\": [" + quoted(card) + ", " + quoted(dir.file("folder")) +
                        ", " + quoted(bands) + "]}," + step("state", "list"));
  ASSERT_EQ(run.errors(), "");
  const PageState list = run.state("list");
  EXPECT_EQ(list.thumbnails, (std::vector<std::string>{"testcard.pic", "gradient.pic"}));
  EXPECT_EQ(list.messages, std::vector<std::string>{
                               "folder/: a folder cannot be read from a page opened from disk: "
                               "choose or drop its files instead"});
}

// A WebP whose extended header (VP8X) claims w x h: its canvas size less one, 24 bits
// little-endian each, at bytes 24 and 27. Nothing but the header.
std::string webp_claiming(int w, int h) {
  std::string b = std::string("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0", 20) + std::string(10, '\0');
  for (std::size_t i = 0; i < 3; ++i) {
    b[24 + i] = static_cast<char>(((w - 1) >> (8 * i)) & 0xFF);
    b[27 + i] = static_cast<char>(((h - 1) >> (8 * i)) & 0xFF);
  }
  return b;
}

// A JPEG's markers up to its frame, which claims w x h: a Huffman table (DHT, 0xC4) and an
// arithmetic conditioning table (DAC, 0xCC) first, whose marker numbers lie among the
// starts of frame's but are none, then a progressive frame (SOF2: height, then width).
std::string jpeg_claiming(int w, int h) {
  std::string b("\xFF\xD8", 2);
  b += std::string("\xFF\xC4\x00\x14\x00", 5) + std::string(17, '\x01');  // DHT, 20 bytes
  b += std::string("\xFF\xCC\x00\x06\x00\x10\x10\x05", 8);                // DAC, 6 bytes
  b += std::string("\xFF\xC2\x00\x11\x08", 5);
  for (const int v : {h, w}) b += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  b += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return b + std::string(64, '\0');
}

// Small files that claim huge images are refused from their headers, before any pixel is
// decoded, in the converter's words; an SVG that names a local file draws without it; and
// the pictures opened with them still show.
TEST(WebPageOpening, RefusesHugeImagesBeforeDecodingThem) {
  const TempDir dir;
  const std::string red = dir.write(
      "red.png",
      encode_image({64, 64, 3, false, [](int, int, int b) { return b == 0 ? 255 : 0; }}, ".png"));
  const std::string jpeg = dir.write("wide.jpg", progressive_jpeg_bomb(17300, 17300));
  const std::string gif = dir.write("screen.gif", gif_bomb(40000, 40000));
  const std::string png = dir.write("deep.png", interlaced_png_bomb(12000, 12000));
  const std::string svg = dir.write("sub.svg", svg_naming_local_image(red));
  // Sizes that are not square, so that width and height cannot change places unseen.
  const std::string webp = dir.write("wide.webp", webp_claiming(40000, 30000));
  const std::string tables = dir.write("tables.jpg", jpeg_claiming(30000, 20000));
  const PageRun run(
      1000, 800, 1,
      open_step({jpeg, gif, png, webp, tables, svg, samples_dir() + "/testcard.pic"}) + "," +
          step("state", "list") + "," + step("click", "#grid li:nth-child(1) .thumb") + "," +
          step("shot", "svg.png"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.other_requests(), std::vector<std::string>{});
  const PageState list = run.state("list");
  EXPECT_EQ(list.messages,
            (std::vector<std::string>{"wide.jpg: too large to decode (17300 × 17300, 1142 MiB)",
                                      "screen.gif: too large (40000 × 40000)",
                                      "deep.png: too large to decode (12000 × 12000, 550 MiB)",
                                      "wide.webp: too large (40000 × 30000)",
                                      "tables.jpg: too large (30000 × 20000)"}));
  EXPECT_EQ(list.thumbnails, (std::vector<std::string>{"sub.svg", "testcard.pic"}));
  // The SVG's picture: no red anywhere (its named file was never read).
  const std::optional<RgbImage> shot = decode_png_file(run.out("svg.png"));
  ASSERT_TRUE(shot);
  for (int y = 0; y < shot->height; ++y)
    for (int x = 0; x < shot->width; ++x) ASSERT_NE(shot->at(x, y), 0xFF0000u) << x << "," << y;
}

// A file of a picture's size whose first bytes look like an image's but do not read as
// one is shown as the picture it is, with the converter's warning.
TEST(WebPageOpening, APictureThatBeginsLikeAnImageIsShownWithAWarning) {
  const TempDir dir;
  std::string bytes = read_file(samples_dir() + "/testcard.pic");
  bytes.replace(0, 8, "\x89PNG\r\n\x1a\n");
  const std::string path = dir.write("odd.pic", bytes);
  const PageRun run(1000, 800, 1, open_step({path}) + "," + step("state", "list"));
  ASSERT_EQ(run.errors(), "");
  const PageState list = run.state("list");
  EXPECT_EQ(list.messages,
            std::vector<std::string>{
                "odd.pic: warning: starts like an image but is not one; read as a raw picture"});
  EXPECT_EQ(list.thumbnails, std::vector<std::string>{"odd.pic"});
}

// Served with a content policy that does not allow WebAssembly, the page says why it
// cannot work (and the chooser is off); with 'wasm-unsafe-eval' it works (and with
// worker-src 'self' its service worker may start).
TEST(WebPageServed, SaysWhyWhenItsContentPolicyForbidsWebAssembly) {
  const std::string why =
      "its WebAssembly could not start (the page's content policy must allow "
      "'wasm-unsafe-eval' in script-src)";
  const PageRun refused(1000, 800, 1, step("state", "list") + "," + step("axe", "failed"),
                        served_with(kPage, "script-src 'unsafe-inline'"));
  const PageState list = refused.state("list");
  ASSERT_EQ(list.messages.size(), 1u) << refused.errors();
  EXPECT_TRUE(list.messages[0].starts_with("This page cannot work here: " + why + ": "))
      << list.messages[0];
  // The uncaught error is the module's own, and the only one.
  EXPECT_TRUE(read_file(refused.out("errors.txt")).starts_with("Error: zirn: " + why))
      << refused.errors();
  // axe-core finds nothing amiss in the page that says so.
  EXPECT_EQ(axe_found(refused, "failed"), "");
  const PageRun allowed(1000, 800, 1,
                        open_step({samples_dir() + "/testcard.pic"}) + "," + step("state", "list"),
                        served_with(kPage,
                                    "script-src 'unsafe-inline' 'wasm-unsafe-eval'; "
                                    "worker-src 'self'"));
  ASSERT_EQ(allowed.errors(), "");
  EXPECT_EQ(allowed.state("list").thumbnails, std::vector<std::string>{"testcard.pic"});
  EXPECT_EQ(allowed.state("list").messages, std::vector<std::string>{});
}

// Another site's page that imports the module under a policy of 'self' alone: the import
// rejects with zirn's message (it used to wait for ever); with 'wasm-unsafe-eval' it loads.
TEST(WebModuleServed, ImportRejectsWhenTheContentPolicyForbidsWebAssembly) {
  const TempDir site;
  site.write("zirn.mjs", read_file(kModule));
  site.write("index.html",
             "<!doctype html><title>-</title><script type=module src=try.js></script>\n");
  site.write("try.js",
             "import('./zirn.mjs').then(() => { document.title = 'loaded'; },\n"
             "  (e) => { document.title = 'rejected: ' + e.message; })\n"
             "  .finally(() => { document.documentElement.dataset.ready = 'true'; });\n");
  const std::string page = site.file("index.html");
  const PageRun refused(800, 600, 1, step("state", "s"), served_with(page, "script-src 'self'"));
  EXPECT_TRUE(refused.state("s").title.starts_with(
      "rejected: zirn: its WebAssembly could not start (the page's content policy must allow "
      "'wasm-unsafe-eval' in script-src): "))
      << refused.state("s").title << refused.errors();
  const PageRun allowed(800, 600, 1, step("state", "s"),
                        served_with(page, "script-src 'self' 'wasm-unsafe-eval'"));
  ASSERT_EQ(allowed.errors(), "");
  EXPECT_EQ(allowed.state("s").title, "loaded");
}

// An SVG is told by its content, as the converter tells it, whatever its name: without a
// name that says so (no type for the browser to go by), or after a byte-order mark, it is
// the same picture as named.
TEST(WebPageOpening, TellsAnSvgByItsContent) {
  const TempDir dir;
  const std::string svg =
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
      "height=\"48\"><rect width=\"32\" height=\"48\" fill=\"#00f\"/></svg>\n";
  const std::string named = dir.write("drawing.svg", svg), unnamed = dir.write("drawing", svg);
  const std::string other = dir.write("drawing.dat", "\xEF\xBB\xBF" + svg);  // a UTF-8 BOM
  for (const std::string& path : {unnamed, other})
    ASSERT_EQ(run_program({convert_binary(), "-q", path, dir.file("converted.pic")}).status, 0);
  const PageRun run(1000, 800, 1,
                    open_step({named, unnamed, other}) + "," + step("state", "list") + "," +
                        save_step("#grid li:nth-child(1) .save", "named.pic") + "," +
                        save_step("#grid li:nth-child(2) .save", "unnamed.pic") + "," +
                        save_step("#grid li:nth-child(3) .save", "other.pic"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.state("list").messages, std::vector<std::string>{});
  EXPECT_EQ(run.state("list").thumbnails,
            (std::vector<std::string>{"drawing.svg", "drawing", "drawing.dat"}));
  const std::string picture = read_file(run.out("named.pic"));
  EXPECT_EQ(picture.size(), picture::kPictureBytes);
  EXPECT_TRUE(read_file(run.out("unnamed.pic")) == picture);
  EXPECT_TRUE(read_file(run.out("other.pic")) == picture);
}

// The "key=KIB" lines of a driver's memory file, as numbers.
long memory_kib(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size() + 1));
}

// Long files are not held whole: three opens of a 200 MB picture, a 200 MB file that is
// no image and a 200 MB PNG damaged past its signature together raise the most the
// renderers ever held by far less than one of them (the old page grew by 645 MiB).
TEST(WebPageOpening, ReadsOnlyWhatItNeedsOfLongFiles) {
  const TempDir dir;
  const auto long_file = [&](const std::string& name, const std::string& start) {
    std::string path = dir.write(name, start);
    std::filesystem::resize_file(path, 200'000'000);  // the rest zeros, and sparse
    return path;
  };
  const std::string pic = long_file("x.pic", pattern_picture(5));
  const std::string text = long_file("notes.txt", "not a picture\n");
  const std::string png = long_file("bad.png", "\x89PNG\r\n\x1A\n");
  const PageRun run(1000, 800, 1,
                    open_step({samples_dir() + "/testcard.pic"}) + "," + step("memory", "before") +
                        "," + open_step({pic}) + "," + open_step({pic}) + "," + open_step({pic}) +
                        "," + open_step({text, png}) + "," + step("memory", "after") + "," +
                        step("state", "list"));
  ASSERT_EQ(run.errors(), "");
  const PageState list = run.state("list");
  EXPECT_EQ(list.thumbnails, (std::vector<std::string>{"testcard.pic", "x.pic", "x.pic", "x.pic"}));
  const std::string warning =
      "x.pic: warning: 200000000 bytes, not 92160: the bytes past them are ignored";
  EXPECT_EQ(list.messages,
            (std::vector<std::string>{warning, warning, warning,
                                      "notes.txt: not an image and not a picture (200000000 bytes)",
                                      "bad.png: damaged"}));
  const std::string before = read_file(run.out("before.memory")),
                    after = read_file(run.out("after.memory"));
  ASSERT_GT(memory_kib(before, "peak"), 0) << before;
  EXPECT_LT(memory_kib(after, "peak") - memory_kib(before, "peak"), 100 * 1024)
      << "before: " << before << "after: " << after;
}

// On a phone's narrow window, and at 200% zoom (half the CSS pixels, twice the device
// pixels each): nothing wider than the window, and every action reached by the keyboard:
// Tab to a thumbnail, Return shows it, Return ends.
TEST(WebPageLayout, FitsNarrowWindowsAndWorksByKeyboard) {
  const std::string card = samples_dir() + "/testcard.pic";
  for (const auto& [w, h, ratio] : {std::tuple{360, 740, 3}, std::tuple{640, 450, 2}}) {
    const PageRun run(w, h, ratio,
                      open_step({card}) + "," + step("state", "list") + "," +
                          step("tab_to", "Show testcard.pic") + "," + step("press", "Enter") + "," +
                          step("state", "shown") + "," + step("press", "Enter") + "," +
                          step("tab_to", "Save as PNG: testcard.pic") + "," +
                          step("state", "save"));
    ASSERT_EQ(run.errors(), "") << w << "x" << h;
    EXPECT_FALSE(run.state("list").overflow) << w << "x" << h;
    EXPECT_TRUE(run.state("shown").viewer);
    EXPECT_EQ(run.state("shown").title, "testcard.pic");
    EXPECT_EQ(run.state("save").focus, "Save as PNG: testcard.pic");
  }
}

// The page's folder as scripts/build-web makes it, copied to `site`.
void copy_site(const TempDir& site) {
  for (const char* name : {"zirn.html", "zirn.webmanifest", "zirn-sw.js", "zirn-icon.svg"})
    site.write(name, read_file(std::string(ZIRN_WEB_DIR) + "/" + name));
}

// What a js step of the driver returned, as JSON text.
std::string json_of(const PageRun& run, const std::string& name) {
  return read_file(run.out(name + ".json"));
}
std::string wait_step(const std::string& expression) { return step("wait", expression); }
std::string js_step(const std::string& body, const std::string& as) {
  return "{\"js\": " + quoted(body) + ", \"as\": " + quoted(as) + "}";
}
std::string select_step(const std::string& id, const std::string& value) {
  return "{\"select\": {" + quoted(id) + ": " + quoted(value) + "}}";
}
// Waits until the viewer's counter says `text`.
std::string counter_is(const std::string& text) {
  return wait_step("document.getElementById('counter').textContent === " + quoted(text));
}

class WebViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = samples_dir() + "/testcard.pic";
    bands_ = samples_dir() + "/gradient.pic";
    pattern_ = files_.write("pattern.pic", pattern_picture(3));
  }
  std::string open_three() const { return open_step({card_, bands_, pattern_}); }
  TempDir files_;
  std::string card_, bands_, pattern_;
};

// The viewer's controls are there to see and use, by pointer and by keyboard: where it is
// ("2 / 3" and the name, said to screen readers as "2 of 3: name"), close, previous and
// next, and its keys, in rows above and below a picture that leaves room for them (none
// of it over the picture).
TEST_F(WebViewer, ShowsWhereItIsItsControlsAndItsKeys) {
  const PageRun run(1000, 800, 1,
                    open_three() + "," + step("click", "#grid li:nth-child(2) .thumb") + "," +
                        step("state", "second") + "," + step("shot", "second.png") + "," +
                        step("click", "#next") + "," + step("state", "third") + "," +
                        step("click", "#prev") + "," + step("click", "#prev") + "," +
                        step("state", "first") + "," + step("tab_to", "Next") + "," +
                        step("press", "Enter") + "," + step("state", "by_keyboard") + "," +
                        step("click", "#close") + "," + step("state", "closed"));
  ASSERT_EQ(run.errors(), "");
  const PageState second = run.state("second");
  EXPECT_EQ(second.counter, "2 / 3");
  EXPECT_EQ(second.name, "gradient.pic");
  EXPECT_EQ(second.announce, "2 of 3: gradient.pic");
  EXPECT_TRUE(second.help);
  EXPECT_EQ(second.layout, "rows");
  EXPECT_EQ(second.picture, "512x480+244+160");
  // The picture whole, not covered by the controls.
  const std::optional<RgbImage> shot = decode_png_file(run.out("second.png"));
  ASSERT_TRUE(shot);
  std::string why;
  EXPECT_TRUE(shows(*shot, frame_of_file(bands_, false), 1, 244, 160, why)) << why;
  EXPECT_EQ(run.state("third").announce, "3 of 3: pattern.pic");
  EXPECT_EQ(run.state("first").counter, "1 / 3");
  EXPECT_EQ(run.state("first").title, "testcard.pic");
  // Tab goes through the controls (the list under the viewer out of its reach), and Return
  // on one works it: it does not close the viewer.
  EXPECT_EQ(run.state("by_keyboard").focus, "next");
  EXPECT_EQ(run.state("by_keyboard").counter, "2 / 3");
  EXPECT_FALSE(run.state("closed").viewer);
  EXPECT_EQ(run.state("closed").thumbnails.size(), 3u);
}

// The browser's own keys (Ctrl+S, Ctrl+plus and minus), a right-click, a pinch's share of
// touch (the viewer leaves pinch-zoom to the browser) never show another picture; the
// browser's Back closes the viewer and keeps the page and what it holds.
TEST_F(WebViewer, BrowsersKeysAndRightClickKeepThePictureAndBackClosesIt) {
  const PageRun run(
      1000, 800, 1,
      open_three() + "," + step("click", "#grid li:nth-child(1) .thumb") + "," +
          "{\"chord\": [\"Control\", \"s\"]}, {\"chord\": [\"Control\", \"=\"]}," +
          "{\"chord\": [\"Control\", \"-\"]}, {\"chord\": [\"Alt\", \"x\"]}," +
          step("rightclick", "#view") + "," + step("state", "kept") + "," +
          js_step(
              "const v = document.getElementById('viewer'), c = document.getElementById('view');"
              "return [getComputedStyle(v).touchAction, getComputedStyle(c).touchAction,"
              "document.querySelector('meta[name=viewport]').content];",
              "touch") +
          "," + step("press", "x") + "," + step("state", "next") + "," + "{\"back\": true}," +
          step("state", "back") + "," +
          js_step("return location.href.endsWith('/zirn.html')", "where"));
  ASSERT_EQ(run.errors(), "");
  const PageState kept = run.state("kept");
  EXPECT_TRUE(kept.viewer);
  EXPECT_EQ(kept.counter, "1 / 3");
  EXPECT_EQ(json_of(run, "touch"),
            R"(["pinch-zoom","pinch-zoom","width=device-width, initial-scale=1"])");
  EXPECT_EQ(run.state("next").counter, "2 / 3");
  const PageState back = run.state("back");
  EXPECT_FALSE(back.viewer);
  EXPECT_EQ(back.title, "zirn");
  EXPECT_EQ(back.thumbnails.size(), 3u);
  EXPECT_EQ(json_of(run, "where"), "true");
}

// Zoom by whole steps (+, the wheel) about the middle or the pointer, - back, 0 to fit;
// zoomed larger than the window, a drag moves the picture and shows no other.
TEST_F(WebViewer, ZoomsByWholeStepsAndMovesAZoomedPicture) {
  const PageRun run(1000, 800, 1,
                    open_three() + "," + step("click", "#grid li:nth-child(1) .thumb") + "," +
                        step("press", "+") + "," + step("state", "in") + "," +
                        "{\"drag\": \"#view\", \"by\": [100, 50]}," + step("state", "moved") + "," +
                        step("press", "0") + "," + step("state", "fit") + "," +
                        "{\"wheel\": \"#view\", \"delta\": -100}," + step("state", "wheel") + "," +
                        step("press", "-") + "," + step("state", "out") + "," +
                        step("shot", "out.png"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.state("in").zoom, "2");
  EXPECT_EQ(run.state("in").picture, "1024x960+-12+-80");
  EXPECT_EQ(run.state("moved").picture, "1024x960+0+-30");
  EXPECT_EQ(run.state("moved").counter, "1 / 3");
  EXPECT_EQ(run.state("fit").zoom, "fit");
  EXPECT_EQ(run.state("fit").picture, "512x480+244+160");
  EXPECT_EQ(run.state("wheel").picture, "1024x960+-12+-80");
  EXPECT_EQ(run.state("out").zoom, "1");
  EXPECT_EQ(run.state("out").counter, "1 / 3");
  const std::optional<RgbImage> shot = decode_png_file(run.out("out.png"));
  ASSERT_TRUE(shot);
  std::string why;
  EXPECT_TRUE(shows(*shot, frame_of_file(card_, false), 1, 244, 160, why)) << why;
}

// Served as a site would serve it: fullscreen, a slideshow at the delay chosen (the last
// followed by the first), and the picture copied to the clipboard as its PNG.
TEST_F(WebViewer, GoesFullscreenPlaysASlideshowAndCopiesThePicture) {
  TempDir site;
  copy_site(site);
  const PageRun run(
      1000, 800, 1,
      open_three() + "," + step("click", "#grid li:nth-child(1) .thumb") + "," +
          step("click", "#fullscreen") + "," +
          wait_step("document.fullscreenElement?.id === 'viewer'") + "," +
          select_step("delay", "1") + "," + step("click", "#slideshow") + "," +
          counter_is("2 / 3") + "," + counter_is("3 / 3") + "," + counter_is("1 / 3") + "," +
          step("press", "p") + "," + step("state", "stopped") + "," + step("press", "c") + "," +
          wait_step("document.getElementById('status').textContent.startsWith('Copied')") + "," +
          js_step("const [item] = await navigator.clipboard.read();"
                  "const b = new Uint8Array(await (await item.getType('image/png')).arrayBuffer());"
                  "let s = ''; for (const x of b) s += String.fromCharCode(x);"
                  "return {base64: btoa(s)};",
                  "copied.png") +
          "," + step("press", "Escape") + "," + wait_step("!document.fullscreenElement") + "," +
          step("state", "closed"),
      served_with(site.file("zirn.html"), std::nullopt));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(run.state("stopped").status, "Slideshow stopped");
  const std::optional<RgbImage> copied = decode_png_file(run.out("copied.png"));
  ASSERT_TRUE(copied);
  std::string why;
  EXPECT_TRUE(shows(*copied, frame_of_file(card_, false), 1, 0, 0, why)) << why;
  EXPECT_FALSE(run.state("closed").viewer);
}

// One item removed (the focus on the next), all cleared; the options chosen come back
// after a reload (from file://), and a browser that refuses storage changes nothing else.
TEST_F(WebViewer, RemovesItemsAndRemembersTheOptions) {
  const PageRun run(
      1000, 800, 1,
      open_three() + "," + step("click", "#grid li:nth-child(2) .remove") + "," +
          step("state", "removed") + "," + step("click", "#clear") + "," +
          step("state", "cleared") + "," +
          js_step("return document.getElementById('save-all').disabled", "disabled") + "," +
          "{\"select\": {\"fit\": \"cover\", \"dither\": \"ordered\", \"screen\": true, \"scale\": "
          "\"3\", \"delay\": \"5\"}}," +
          "{\"reload\": true}," +
          js_step("return ['fit', 'dither', 'scale', 'delay'].map((id) => "
                  "document.getElementById(id).value).concat(document.getElementById('screen')."
                  "checked)",
                  "recalled") +
          "," +
          js_step("Storage.prototype.setItem = () => { throw new DOMException('full', "
                  "'QuotaExceededError'); }; return true",
                  "refusing") +
          "," + select_step("fit", "stretch") + "," + open_step({card_}) + "," +
          step("state", "refused"));
  ASSERT_EQ(run.errors(), "");
  const PageState removed = run.state("removed");
  EXPECT_EQ(removed.thumbnails, (std::vector<std::string>{"testcard.pic", "pattern.pic"}));
  EXPECT_EQ(removed.focus, "Show pattern.pic");
  EXPECT_EQ(run.state("cleared").thumbnails, std::vector<std::string>{});
  EXPECT_EQ(json_of(run, "disabled"), "true");
  EXPECT_EQ(json_of(run, "recalled"), R"(["cover","ordered","3","5",true])");
  EXPECT_EQ(run.state("refused").thumbnails, std::vector<std::string>{"testcard.pic"});
}

// The page invites a first try: a drop zone to see, and samples made in the page itself (a
// test card, a picture of the eight colours in bars, and a photo-like image made a picture).
TEST(WebPageInvites, ShowsADropZoneAndOpensItsSamples) {
  const PageRun run(
      1000, 800, 1,
      js_step("const r = document.getElementById('drop').getBoundingClientRect();"
              "return [r.width > 300 && r.height > 60, document.getElementById('drop-title')."
              "textContent]",
              "zone") +
          "," + step("click", "#samples") + "," +
          wait_step("document.querySelectorAll('#grid li').length === 2 && "
                    "!document.documentElement.dataset.busy") +
          "," + step("state", "list") + "," + save_step("#grid li:nth-child(1) .save", "card.png") +
          "," + save_step("#grid li:nth-child(2) .save", "sunset.pic"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(json_of(run, "zone"),
            R"([true,"Drop pictures or images here, or a folder, or paste them"])");
  const PageState list = run.state("list");
  EXPECT_EQ(list.thumbnails, (std::vector<std::string>{"test card.pic", "sunset.png"}));
  EXPECT_EQ(list.messages, std::vector<std::string>{});
  EXPECT_EQ(run.other_requests(), std::vector<std::string>{});
  const std::optional<RgbImage> card = decode_png_file(run.out("card.png"));
  ASSERT_TRUE(card);
  ASSERT_EQ(card->width, picture::kWidth);
  const std::uint32_t bars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(card->at(i * 64 + 10, 40), bars[i]) << "bar " << i;
  EXPECT_EQ(read_file(run.out("sunset.pic")).size(), picture::kPictureBytes);
}

// Light or dark as the system is, in the list; the viewer black in both.
TEST(WebPageInvites, FollowsTheSystemsLightOrDark) {
  std::vector<std::string> seen;
  for (const char* scheme : {"light", "dark"}) {
    Served served;
    served.scheme = scheme;
    const PageRun run(
        1000, 800, 1,
        js_step("const b = getComputedStyle(document.body); return [b.backgroundColor, b.color]",
                "colours"),
        served);
    ASSERT_EQ(run.errors(), "") << scheme;
    seen.push_back(json_of(run, "colours"));
  }
  EXPECT_EQ(seen[0], R"j(["rgb(255, 255, 255)","rgb(27, 27, 31)"])j");
  EXPECT_EQ(seen[1], R"j(["rgb(20, 20, 24)","rgb(236, 236, 241)"])j");
}

// axe-core, the accessibility checker, finds nothing in light and in dark: in the list
// with its thumbnails and a refusal, in the viewer of a picture and of an image compared
// with its original, and on a phone.
TEST(WebPageInvites, AxeFindsNothingInLightAndDark) {
  const TempDir dir;
  const std::string text = dir.write("notes.txt", "not a picture\n");
  for (const char* scheme : {"light", "dark"}) {
    for (const auto& [w, h, ratio] : {std::tuple{1000, 800, 1}, std::tuple{390, 844, 3}}) {
      Served served;
      served.scheme = scheme;
      const PageRun run(w, h, ratio,
                        step("axe", "empty") + "," + step("click", "#samples") + "," +
                            wait_step("document.querySelectorAll('#grid li').length === 2 && "
                                      "!document.documentElement.dataset.busy") +
                            "," + open_step({text}) + "," + step("axe", "list") + "," +
                            step("click", "#grid li:nth-child(1) .thumb") + "," +
                            step("axe", "picture") + "," + step("press", "ArrowRight") + "," +
                            step("press", "o") + "," +
                            wait_step("document.getElementById('view').dataset.original") + "," +
                            step("axe", "compared"),
                        served);
      ASSERT_EQ(run.errors(), "") << scheme;
      for (const char* where : {"empty", "list", "picture", "compared"})
        EXPECT_EQ(axe_found(run, where), "") << scheme << ", " << w << "x" << h << ", " << where;
    }
  }
}

// An image's original beside the picture it becomes, as fit and dither change in the
// viewer: the picture at its whole scale, the converter's own for those options, the
// original as large, its shape kept, in the other half of the window.
TEST(WebViewerCompare, ShowsTheOriginalBesideThePictureAsFitAndDitherChange) {
  start_image_library();
  const TempDir dir;
  const std::string path = dir.write("photo.png", encode_image(photo(900, 610, 3, 5), ".png"));
  const PageRun run(1200, 700, 1,
                    open_step({path}) + "," + step("click", "#grid li:nth-child(1) .thumb") + "," +
                        step("press", "o") + "," +
                        wait_step("document.getElementById('view').dataset.original") + "," +
                        step("state", "contain") + "," + step("shot", "contain.png") + "," +
                        select_step("view-fit", "cover") + "," + step("shot", "cover.png") + "," +
                        select_step("view-dither", "none") + "," + step("shot", "none.png") + "," +
                        step("state", "none") + "," +
                        js_step("return [document.getElementById('fit').value, "
                                "document.getElementById('dither').value]",
                                "chosen"));
  ASSERT_EQ(run.errors(), "");
  const PageState contain = run.state("contain");
  EXPECT_EQ(contain.picture, "512x480+644+110");
  EXPECT_EQ(contain.original, "512x347+44+176");
  EXPECT_EQ(run.state("none").original, "512x347+44+176");
  EXPECT_EQ(json_of(run, "chosen"), R"(["cover","none"])");
  const std::tuple<const char*, const char*, const char*> shots[] = {
      {"contain.png", "contain", "diffusion"},
      {"cover.png", "cover", "diffusion"},
      {"none.png", "cover", "none"}};
  for (const auto& [shot_name, fit, dither] : shots) {
    const std::string theirs = dir.file(std::string(fit) + "-" + dither + ".pic");
    ASSERT_EQ(run_program({convert_binary(), "-q", "--fit", fit, "--dither", dither, path, theirs})
                  .status,
              0);
    const std::optional<RgbImage> shot = decode_png_file(run.out(shot_name));
    ASSERT_TRUE(shot) << shot_name;
    std::string why;
    EXPECT_TRUE(shows(*shot, frame_of_file(theirs, false), 1, 644, 110, why))
        << shot_name << ": " << why;
    // The original: the photo's own colours, far more than the picture's eight.
    std::set<std::uint32_t> colours;
    for (int y = 176; y < 176 + 347; y += 3)
      for (int x = 44; x < 44 + 512; x += 3) colours.insert(shot->at(x, y));
    EXPECT_GT(colours.size(), 1000u) << shot_name;
  }
}

// Many files: 300 pictures open as small thumbnails (128 pixels across, not the picture's
// 512), drawn as they come into view, and take far less memory than their full canvases
// would (300 MB); "Save all" works in slices, its progress shown and the page answering
// meanwhile, and its ZIP is whole.
TEST(WebPageMany, OpensManyPicturesSmallAndSavesThemInSlices) {
  const TempDir dir;
  std::vector<std::string> paths;
  // Noise, which takes its PNG writer longer than a pattern would.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    std::string noise(picture::kPictureBytes, '\0');
    for (char& c : noise) c = static_cast<char>(rng() & 0xFF);
    paths.push_back(dir.write("p" + std::to_string(1000 + i) + ".pic", noise));
  }
  // While the ZIP is made, a task of the page's own, again and again: it runs between the
  // slices, and sees the progress part way.
  const std::string watch =
      "window.seen = []; const p = document.getElementById('progress');"
      "const look = () => { if (!p.hidden) seen.push(p.value < p.max); if (!window.watched) "
      "setTimeout(look, 0); }; look(); return 0";
  const PageRun run(
      1000, 800, 1,
      step("memory", "before") + "," + open_step(paths) + "," + step("memory", "after") + "," +
          js_step("const c = [...document.querySelectorAll('#grid canvas')];"
                  "return [c.length, c.every((x) => x.width === 128 && x.height === 120),"
                  "document.querySelectorAll('#grid li[data-drawn]').length < 100]",
                  "thumbnails") +
          "," + js_step(watch, "watch") + "," + save_step("#save-all", "all.zip") + "," +
          js_step("window.watched = true; return seen.includes(true)", "answered"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(json_of(run, "thumbnails"), "[300,true,true]");
  const std::string before = read_file(run.out("before.memory")),
                    after = read_file(run.out("after.memory"));
  EXPECT_LT(memory_kib(after, "rss") - memory_kib(before, "rss"), 120 * 1024)
      << "before: " << before << "after: " << after;
  EXPECT_EQ(json_of(run, "answered"), "true");
  const std::vector<ZipEntry> entries = zip_entries(read_file(run.out("all.zip")));
  ASSERT_EQ(entries.size(), 300u);
  EXPECT_EQ(entries[299].name, "p1299.png");
  const ProgramResult test = run_program({"/usr/bin/unzip", "-tq", run.out("all.zip")});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
}

// Another fit or dither makes the images' pictures again from the pixels kept, decoding
// none of them again; the pictures are the converter's still.
TEST(WebPageMany, RefitsImagesWithoutDecodingThemAgain) {
  start_image_library();
  const TempDir dir;
  const std::string a = dir.write("a.png", encode_image(photo(700, 500, 3, 2), ".png"));
  const std::string b = dir.write("b.png", encode_image(photo(300, 900, 3, 3), ".png"));
  const PageRun run(
      1000, 800, 1,
      open_step({a, b}) + "," +
          js_step("window.decodes = 0; const made = URL.createObjectURL;"
                  "URL.createObjectURL = (x) => { window.decodes++; return made(x); }; return 0",
                  "spy") +
          "," + select_step("fit", "cover") + "," + select_step("dither", "ordered") + "," +
          js_step("return window.decodes", "decodes") + "," +
          save_step("#grid li:nth-child(2) .save", "b.pic"));
  ASSERT_EQ(run.errors(), "");
  EXPECT_EQ(json_of(run, "decodes"), "0");
  const std::string theirs = dir.file("theirs.pic");
  ASSERT_EQ(
      run_program({convert_binary(), "-q", "--fit", "cover", "--dither", "ordered", b, theirs})
          .status,
      0);
  EXPECT_TRUE(read_file(run.out("b.pic")) == read_file(theirs));
}

// Served over http on 127.0.0.1, the page is an installable app (its manifest read by
// Chromium with no error, nothing in the way of installing it, .pic files named for the
// system's "Open with"), its service worker in control; the network and the site gone, a
// reload still opens it and it works. From file:// none of it is asked for.
TEST(WebPageApp, IsAnInstallableAppThatWorksOfflineWhenServed) {
  const TempDir site;
  copy_site(site);
  const PageRun run(1000, 800, 1,
                    wait_step("navigator.serviceWorker.controller") + "," + step("app", "app") +
                        "," + "{\"offline\": true},{\"reload\": true}," +
                        open_step({samples_dir() + "/testcard.pic"}) + "," +
                        step("state", "offline"),
                    served_with(site.file("zirn.html"), std::nullopt));
  ASSERT_EQ(run.errors(), "");
  const std::string app = json_of(run, "app");
  EXPECT_NE(app.find("\"errors\":[]"), std::string::npos) << app;
  EXPECT_NE(app.find("\"installability\":[]"), std::string::npos) << app;
  EXPECT_NE(app.find("\"name\":\"zirn\""), std::string::npos) << app;
  EXPECT_NE(app.find(R"("accept":{"image/x-zirn-picture":[".pic"]})"), std::string::npos) << app;
  EXPECT_EQ(run.state("offline").thumbnails, std::vector<std::string>{"testcard.pic"});

  const PageRun from_disk(1000, 800, 1,
                          js_step("return [document.querySelector('link[rel=manifest]'), "
                                  "navigator.serviceWorker?.controller ?? null]",
                                  "app") +
                              "," + open_step({samples_dir() + "/testcard.pic"}));
  ASSERT_EQ(from_disk.errors(), "");
  EXPECT_EQ(json_of(from_disk, "app"), "[null,null]");
  EXPECT_EQ(from_disk.other_requests(), std::vector<std::string>{});
}

// The module in Node: decodePicture gives the converter's PNG's pixels (short, long and
// exact files, and the screen); encodePicture gives zirn-convert's bytes for random
// photo-like images of many sizes, grey, RGB and alpha, every fit and dither.
TEST(WebModule, DecodesAndEncodesAsTheConverter) {
  start_image_library();
  const TempDir dir;
  const ProgramHome home;
  const std::pair<std::string, std::size_t> pictures[] = {
      {"exact.pic", picture::kPictureBytes}, {"short.pic", 5000}, {"long.pic", 100000}};
  for (const auto& [name, size] : pictures) {
    const std::string path = dir.write(name, pattern_picture(static_cast<int>(size % 97), size));
    for (const bool screen : {false, true}) {
      const std::string rgba = dir.file(name + ".rgba"), png = dir.file(name + ".png");
      const ProgramResult r = run_program({"/usr/bin/node", kModuleDriver, kModule, "decode", path,
                                           rgba, screen ? "screen" : "picture"},
                                          "", home.shell());
      ASSERT_EQ(r.status, 0) << r.err;
      std::vector<std::string> args = {convert_binary(), "-q", "--raw", path, png};
      if (screen) args.insert(args.begin() + 2, "--screen");
      ASSERT_EQ(run_program(args).status, 0);
      const std::optional<RgbImage> theirs = decode_png_file(png);
      ASSERT_TRUE(theirs);
      const std::string ours = read_file(rgba);
      ASSERT_EQ(ours.size(), static_cast<std::size_t>(theirs->width) *
                                 static_cast<std::size_t>(theirs->height) * 4);
      std::string ours_rgb;
      for (std::size_t i = 0; i < ours.size(); i += 4) ours_rgb.append(ours, i, 3);
      EXPECT_TRUE(ours_rgb == std::string(theirs->rgb.begin(), theirs->rgb.end()))
          << name << (screen ? " screen" : "");
    }
  }
  struct Image {
    int width, height, bands;
  };
  const Image images[] = {{512, 480, 3}, {1203, 677, 3}, {333, 1000, 4},
                          {640, 480, 1}, {97, 2000, 2},  {2500, 40, 3}};
  const char* fits[] = {"contain", "cover", "stretch"};
  const char* dithers[] = {"diffusion", "ordered", "none"};
  unsigned seed = 1;
  for (const Image& im : images) {
    const Pixels pixels = photo(im.width, im.height, im.bands, seed++);
    const std::string png = dir.write("photo.png", encode_image(pixels, ".png"));
    const std::string rgba = dir.write("photo.rgba", rgba_of(pixels));
    for (const char* fit : fits)
      for (const char* dither : dithers) {
        const std::string ours = dir.file("ours.pic"), theirs = dir.file("theirs.pic");
        const ProgramResult r =
            run_program({"/usr/bin/node", kModuleDriver, kModule, "encode", rgba,
                         std::to_string(im.width), std::to_string(im.height), fit, dither, ours},
                        "", home.shell());
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(
            run_program({convert_binary(), "-q", "--fit", fit, "--dither", dither, png, theirs})
                .status,
            0);
        EXPECT_TRUE(read_file(ours) == read_file(theirs))
            << im.width << "x" << im.height << " bands " << im.bands << " " << fit << " " << dither;
      }
  }
}

// What the module takes for a picture: a file of a picture's exact size unless it begins
// like an image, and a file named .pic in any case unless it begins as another format does.
TEST(WebModule, TellsPicturesFromImagesByNameSizeAndFirstBytes) {
  const TempDir dir;
  const ProgramHome home;
  const std::string png_signature("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  struct Case {
    std::string name, bytes, kind;
  };
  const std::string exact(picture::kPictureBytes, '\x11');
  for (const Case& c : std::vector<Case>{
           {"card.bin", exact, "picture"},
           {"card.bin", png_signature + exact.substr(png_signature.size()), "image"},
           {"card.pic", png_signature + exact.substr(png_signature.size()), "image"},
           {"short.pic", std::string(5000, '\x22'), "picture"},
           {"SHORT.PIC", std::string(5000, '\x22'), "picture"},
           {"Short.Pic", std::string(100000, '\x22'), "picture"},
           {"short.bin", std::string(5000, '\x22'), "image"},
       }) {
    const std::string path = dir.write("file", c.bytes);
    const ProgramResult r = run_program(
        {"/usr/bin/node", kModuleDriver, kModule, "kind", c.name, path}, "", home.shell());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.kind + "\n") << c.name << ", " << c.bytes.size() << " bytes";
  }
}

// Wrong arguments to the module's calls are refused in zirn's own words, a TypeError for a
// wrong kind of value (null options, numbers not bytes, a string for a flag, a detached
// buffer) and a RangeError for a value out of range; right ones still work.
TEST(WebModule, RefusesWrongArgumentsInItsOwnWords) {
  const ProgramHome home;
  const ProgramResult r =
      run_program({"/usr/bin/node", kModuleDriver, kModule, "arguments"}, "", home.shell());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"(decodePicture(b, null): TypeError: zirn: decodePicture's options must be an object, not null
decodePicture(b, 1): TypeError: zirn: decodePicture's options must be an object, not the number 1
decodePicture(Float32Array): TypeError: zirn: the picture must be bytes (a Uint8Array, a Uint8ClampedArray or an ArrayBuffer), not a Float32Array
decodePicture([]): TypeError: zirn: the picture must be bytes (a Uint8Array, a Uint8ClampedArray or an ArrayBuffer), not an array
decodePicture(b, {screen: 'no'}): TypeError: zirn: screen must be true or false, not the string "no"
decodePicture(b, {screen: 1}): TypeError: zirn: screen must be true or false, not the number 1
decodePicture(detached): TypeError: zirn: the picture's ArrayBuffer is detached (it was transferred): its bytes are gone
decodePicture(view of detached): TypeError: zirn: the picture's ArrayBuffer is detached (it was transferred): its bytes are gone
decodePicture(b, {}): ok
decodePicture(DataView): ok
encodePicture(rgba, 2, 2, null): TypeError: zirn: encodePicture's options must be an object, not null
encodePicture(rgba, '2', 2): TypeError: zirn: width must be a number, not the string "2"
encodePicture(Float32Array, 2, 2): TypeError: zirn: rgba must be bytes (a Uint8Array, a Uint8ClampedArray or an ArrayBuffer), not a Float32Array
encodePicture(rgba, 2, 2, {fit: 1}): TypeError: zirn: fit must be one of the strings 'contain', 'cover', 'stretch', not the number 1
encodePicture(rgba, 2, 2, {dither: 'fs'}): RangeError: zirn: dither takes diffusion, ordered or none
encodePicture(rgba, 2, 2): ok
encodePicture(rgba, 2, 3): RangeError: zirn: 2 x 3 RGBA pixels take 24 bytes, not 16
pictureToPng(b, {scale: '2'}): TypeError: zirn: scale must be a number, not the string "2"
pictureToPng(b, {scale: 9}): RangeError: zirn: scale takes a whole number from 1 to 8
pictureToPng(b, {scale: 8}): ok
pictureToPng(b, {screen: 'yes'}): TypeError: zirn: screen must be true or false, not the string "yes"
pictureToPng(b, false): TypeError: zirn: pictureToPng's options must be an object, not the boolean false
kindOf(3, b): TypeError: zirn: the name must be a string, not the number 3
kindOf('a.pic', b, '9'): TypeError: zirn: the size must be a number, not the string "9"
beginsAsImage(null): TypeError: zirn: the file must be bytes (a Uint8Array, a Uint8ClampedArray or an ArrayBuffer), not null
couldBeImage(Int16Array): TypeError: zirn: the file must be bytes (a Uint8Array, a Uint8ClampedArray or an ArrayBuffer), not an Int16Array
)");
}

// `npm pack` in web/ makes a package of the module, its README and its licence that npm installs
// (offline: it depends on nothing) and Node imports by its name.
TEST(WebModule, PacksAsAPackageNodeImportsByName) {
  const TempDir package, project;
  const ProgramHome home;
  for (const char* name : {"package.json", "README.md"})
    package.write(name, read_file(std::string(ZIRN_SOURCE_DIR) + "/web/" + name));
  const std::string licence = read_file(std::string(ZIRN_SOURCE_DIR) + "/LICENSE");
  package.write("LICENSE", licence);
  package.write("zirn.mjs", read_file(kModule));
  // The package's prepack builds zirn.mjs and copies the licence; here both are in place.
  const ProgramResult packed = run_program(
      {"/usr/bin/npm", "pack", "--ignore-scripts", "--pack-destination", project.path()},
      package.path(), home.shell());
  ASSERT_EQ(packed.status, 0) << packed.err;
  ASSERT_EQ(read_file(project.file("zirn-1.0.0.tgz")).empty(), false);
  project.write("package.json", "{\"name\": \"user\", \"private\": true, \"type\": \"module\"}");
  const ProgramResult installed = run_program(
      {"/usr/bin/npm", "install", "--offline", "--no-audit", "--no-fund", "./zirn-1.0.0.tgz"},
      project.path(), home.shell());
  ASSERT_EQ(installed.status, 0) << installed.err;
  // The licence travels with the package, under the name its package.json gives.
  EXPECT_EQ(read_file(project.file("node_modules/zirn/LICENSE")), licence);
  EXPECT_NE(read_file(project.file("node_modules/zirn/package.json")).find("\"license\": \"MIT\""),
            std::string::npos);
  project.write("use.mjs",
                "import { decodePicture, pictureToPng } from 'zirn';\n"
                "const f = decodePicture(new Uint8Array(10), { screen: true });\n"
                "const png = pictureToPng(new Uint8Array(92160), { scale: 3 });\n"
                "console.log(f.width, f.height, f.data.length, png[1] === 0x50);\n");
  const ProgramResult used =
      run_program({"/usr/bin/node", "use.mjs"}, project.path(), home.shell());
  EXPECT_EQ(used.status, 0) << used.err;
  EXPECT_EQ(used.out, "640 480 1228800 true\n");
}

}  // namespace
}  // namespace zirn_test
