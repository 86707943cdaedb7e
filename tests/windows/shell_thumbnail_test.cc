// The Explorer thumbnail handler (zirn-thumbnail.dll) under wine, as Explorer uses it: made
// by its class from the registry for a .pic file and handed the file as a stream
// (tests/windows/shell_thumbnail_probe.cc), its bitmaps compared pixel for pixel with the
// picture scaled here by the picture library; other formats named .pic refused; registered
// and taken back per user and per machine; and many random and failing streams answered
// (tests/windows/shell_fuzz_probe.cc).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture/format.h"
#include "picture/scale.h"
#include "tests/support/support.h"
#include "tests/windows/wine.h"

namespace zirn_test {
namespace {

// The handler and the probe, in the Windows build's folder of the shell's programs.
std::string dll() {
  return WinePrefix::windows_path(windows_build_file("windows/shell/zirn-thumbnail.dll"));
}
std::string probe() { return windows_build_file("windows/shell/shell_thumbnail_probe.exe"); }
// The keys below a hive's Software\Classes: the class, and .pic's thumbnail handler.
const std::string kClassKey = "CLSID\\{d2dac02b-04a4-4723-9c52-c6da8a7de71c}";
const std::string kShellExKey = ".pic\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

struct Thumbnail {
  int status = -1;
  std::string said;
  int width = 0, height = 0;
  std::string bgra;
};

// The probe's thumbnail of `picture_path` at `size`.
Thumbnail thumbnail(const WinePrefix& wine, const std::string& picture_path, int size) {
  const std::string out = wine.files().file("thumbnail-" + std::to_string(size));
  const ProgramResult r = wine.run({probe(), WinePrefix::windows_path(picture_path),
                                    std::to_string(size), WinePrefix::windows_path(out)});
  Thumbnail t{r.status, r.out, 0, 0, {}};
  if (r.status != 0) return t;
  const std::string bytes = read_file(out);
  const std::size_t end = bytes.find('\n');
  if (end == std::string::npos || std::sscanf(bytes.c_str(), "%d %d", &t.width, &t.height) != 2)
    return t;
  t.bgra = bytes.substr(end + 1);
  return t;
}

// The first pixel where the bitmap is not the picture scaled to its size, averaged as the
// Linux thumbnailer shrinks it; "" when none is.
std::string difference(const Thumbnail& t, const std::string& bytes) {
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  const picture::ScaledImage want = picture::scale_frame(picture::decode_picture(data), t.width,
                                                         t.height, picture::Shrink::averaged);
  if (t.bgra.size() != 4 * static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height))
    return "the bitmap holds " + std::to_string(t.bgra.size()) + " bytes";
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(
          &t.bgra[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(t.width) +
                       static_cast<std::size_t>(x))]);
      const picture::Rgb c = want.pixel(x, y);
      if (p[0] != c.b || p[1] != c.g || p[2] != c.r)
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
  return "";
}

TEST(ThumbnailHandler, DrawsThePictureAtTheSizeAskedAndRefusesOtherFormats) {
  WinePrefix wine;
  const ProgramResult reg = wine.run({"regsvr32", "/s", dll()});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  // Every colour in runs and alone; and the test pattern's neighbours that all differ.
  const std::vector<std::string> pictures = {
      wine.files().write("pattern.pic", pattern_picture(3)), wine.files().write("frame.pic", [] {
        const std::vector<std::uint8_t> bytes = picture::encode_picture([] {
          picture::Frame f = test_frame();
          picture::Frame p{picture::kWidth, picture::kHeight, {}};
          for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.pixels.push_back(f.at(x + 64, y));
          return p;
        }());
        return std::string(bytes.begin(), bytes.end());
      }())};
  // 512 and more: the whole picture as it is; 256: halved; 100: not a whole factor.
  const std::vector<std::array<int, 3>> sizes = {
      {256, 256, 240}, {512, 512, 480}, {1024, 512, 480}, {100, 100, 94}};
  for (const std::string& path : pictures)
    for (const auto& [size, width, height] : sizes) {
      SCOPED_TRACE(path + " at " + std::to_string(size));
      const Thumbnail t = thumbnail(wine, path, size);
      ASSERT_EQ(t.status, 0) << t.said;
      EXPECT_EQ(t.width, width);
      EXPECT_EQ(t.height, height);
      EXPECT_EQ(difference(t, read_file(path)), "");
    }

  // Named .pic, yet no picture: left to their own handlers.
  std::string softimage = pattern_picture(5);
  softimage.replace(0, 4, "\x53\x80\xF6\x34");
  std::string png = pattern_picture(5);
  png.replace(0, 8, "\x89PNG\r\n\x1a\n");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"softimage.pic", softimage},
      {"png.pic", png},
      {"svg.pic", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>" + pattern_picture(5).substr(43)},
      {"short.pic", pattern_picture(5, picture::kPictureBytes - 1)},
      {"long.pic", pattern_picture(5, picture::kPictureBytes + 1)},
      {"empty.pic", ""},
  };
  for (const auto& [name, bytes] : refused) {
    const Thumbnail t = thumbnail(wine, wine.files().write(name, bytes), 256);
    EXPECT_EQ(t.status, 3) << name << ": " << t.said;
  }
}

TEST(ThumbnailHandler, RegistersForTheUserOrTheMachineAndTakesItBack) {
  WinePrefix wine;
  const std::string path = wine.files().write("a.pic", pattern_picture(1));
  EXPECT_EQ(thumbnail(wine, path, 256).status, 4);  // nothing registered yet
  struct Way {
    std::vector<std::string> install, uninstall;
    const char* hive;  // where the values go
    // Whether COM makes the handler from them under wine: Windows merges the user's
    // classes into HKEY_CLASSES_ROOT, wine's COM (8.0) looks at the machine's alone.
    bool made_under_wine;
  };
  const std::vector<Way> ways = {
      {{"regsvr32", "/s", "/n", "/i:user", dll()},
       {"regsvr32", "/s", "/u", "/n", "/i:user", dll()},
       "HKCU\\Software\\Classes\\",
       false},
      {{"regsvr32", "/s", dll()},
       {"regsvr32", "/s", "/u", dll()},
       "HKLM\\Software\\Classes\\",
       true},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.hive);
    ASSERT_EQ(wine.run(way.install).status, 0);
    const std::string hive = way.hive;
    EXPECT_TRUE(wine.has_key(hive + kShellExKey));
    const ProgramResult server = wine.run({"reg", "query", hive + kClassKey + "\\InprocServer32"});
    EXPECT_NE(server.out.find("zirn-thumbnail.dll"), std::string::npos) << server.out;
    EXPECT_NE(server.out.find("Apartment"), std::string::npos) << server.out;
    if (way.made_under_wine) {
      EXPECT_EQ(thumbnail(wine, path, 256).status, 0);
    }
    ASSERT_EQ(wine.run(way.uninstall).status, 0);
    // Nothing left: not the keys, nor .pic's that they made.
    EXPECT_FALSE(wine.has_key(hive + kShellExKey));
    EXPECT_FALSE(wine.has_key(hive + ".pic"));
    EXPECT_FALSE(wine.has_key(hive + kClassKey));
    EXPECT_EQ(thumbnail(wine, path, 256).status, 4);
  }
}

TEST(ThumbnailHandler, AnswersEveryRandomTruncatedOrFailingStream) {
  WinePrefix wine;
  const std::string fuzz = windows_build_file("windows/shell/shell_fuzz_probe.exe");
  for (const char* seed : {"1", "2", "3"}) {
    // A handler that hangs on a stream is ended, as a backstop far beyond what the cases
    // take, and fails the test.
    const ProgramResult r = wine.run_beside({fuzz, dll(), seed, "2000"}, kHangBackstop);
    if (r.status != 0) {
      // A seed's cases are the same at every run: the run again tells the handler's answer
      // to some bytes (the same case fails again) from the run's own failure (wine, memory,
      // the backstop: 124).
      const ProgramResult again = wine.run_beside({fuzz, dll(), seed, "2000"}, kHangBackstop);
      FAIL() << "seed " << seed << ": status " << r.status << ": " << r.out << r.err
             << "\nrun again: status " << again.status << ": " << again.out << again.err;
    }
    int cases = 0, shown = 0, refused = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "cases %d shown %d refused %d", &cases, &shown, &refused),
              3)
        << r.out;
    EXPECT_EQ(cases, 2000);
    // Both answers are met many times, so the cases reach both paths.
    EXPECT_GT(shown, 100);
    EXPECT_GT(refused, 100);
  }
}

}  // namespace
}  // namespace zirn_test
