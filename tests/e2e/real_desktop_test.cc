// Real image viewers under Xvfb, as a user's desktop starts them: Eye of GNOME with our
// gdk-pixbuf loader and qimgv with our Qt plugin beside KDE's. The picture must be in
// the viewer's window pixel for pixel. Each program starts with a home, settings and
// cache of its own (ProgramHome).
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/png_decode.h"
#include "tests/support/preload.h"
#include "tests/support/support.h"
#include "tests/support/x_display.h"

namespace zirn_test {
namespace {

// Where the whole picture stands in a screenshot, pixel for pixel, if it does.
std::optional<std::pair<int, int>> find_picture(const RgbImage& shot, const std::string& bytes) {
  auto pixel = [&bytes](int x, int y) { return colour_hex(frame_colour(bytes, 64 + x, y)); };
  for (int y0 = 0; y0 + 480 <= shot.height; ++y0)
    for (int x0 = 0; x0 + 512 <= shot.width; ++x0) {
      bool same = true;
      for (int y = 0; y < 480 && same; ++y)
        for (int x = 0; x < 512 && same; ++x) same = shot.at(x0 + x, y0 + y) == pixel(x, y);
      if (same) return std::pair{x0, y0};
    }
  return std::nullopt;
}

// Whether the picture shows pixel for pixel on the screen, judged from screenshots of the
// whole display (into `shot`) taken one after another until it does (kPatience at most).
bool shown_on_screen(const std::string& display, const ProgramHome& home, const std::string& shot,
                     const std::string& picture) {
  return eventually([&] {
    if (!home.run("DISPLAY=" + display + " import -window root " + shot + " 2>/dev/null"))
      return false;
    const std::optional<RgbImage> image = decode_png_file(shot);
    return image && find_picture(*image, picture);
  });
}

// Eye of GNOME, as a user's desktop starts it, with the loader in a cache beside the
// system's loaders and the MIME type in a database of its own: it knows the file by its
// name, opens it through the loader and shows it at 100 %.
TEST(RealDesktop, EyeOfGnomeShowsThePicturePixelForPixel) {
  if (std::string(ZIRN_PIXBUF_LOADER).empty()) GTEST_SKIP() << "built without gdk-pixbuf";
#ifdef ZIRN_SANITIZED
  // With the sanitizers' runtimes preloaded, Eye of GNOME hangs in its start-up (a plugin
  // library's constructor waits on glibc's locale lock). The plain build runs this; the
  // sanitized loader is run by GdkPixbuf's own tests.
  GTEST_SKIP() << "Eye of GNOME does not start with the sanitizers' runtimes preloaded";
#endif
  if (!have("eog") || !have("Xvfb") || !have("import") || !have("dbus-run-session"))
    GTEST_SKIP() << "eog, Xvfb, dbus and ImageMagick come with scripts/install-deps --tests";
  TempDir d;
  const ProgramHome home;
  const std::string noise = pattern_picture(11);
  d.write("noise.pic", noise);
  const std::string loaders = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders";
  ASSERT_TRUE(home.run(
      std::string("/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders ") + loaders +
      "/*.so " + ZIRN_PIXBUF_LOADER + " > " + d.file("loaders.cache") + " 2>/dev/null"));
  d.write("share/mime/packages/zirn.xml",
          read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn-mime.xml"));
  ASSERT_TRUE(home.run("update-mime-database " + d.file("share/mime") + " >/dev/null 2>&1"));

  const Xvfb xvfb("1024x768x24", home);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::string& display = xvfb.display();
  std::vector<std::string> env = home.env();
  env.insert(env.end(), {"DISPLAY=" + display, "GDK_PIXBUF_MODULE_FILE=" + d.file("loaders.cache"),
                         "XDG_DATA_DIRS=" + d.file("share") + ":/usr/share",
                         "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
  Child viewer({"dbus-run-session", "--", "eog", "noise.pic"}, env, d.path());
  EXPECT_TRUE(shown_on_screen(display, home, d.file("shot.png"), noise))
      << "the picture was not in Eye of GNOME's window pixel for pixel";
}

// qimgv asks Qt for the format its file's suffix names ("pic"), which KDE's Softimage
// reader claims too: with our plugin beside Qt's and KDE's plugins in one folder, as an
// install has them, it shows the picture at 100 %, not a blank window.
TEST(RealDesktop, QimgvShowsThePictureItAsksForAsPic) {
  if (std::string(ZIRN_QT_PLUGIN).empty()) GTEST_SKIP() << "built without Qt 5";
  if (!have("qimgv") || !have("Xvfb") || !have("import"))
    GTEST_SKIP() << "qimgv, Xvfb and ImageMagick come with scripts/install-deps --tests";
  TempDir d;
  const ProgramHome home;
  const std::string noise = pattern_picture(11);
  d.write("pictures/noise.pic", noise);  // away from the screenshots, which qimgv would list
  ASSERT_TRUE(link_qt_plugins(d.file("plugins/imageformats"), ZIRN_QT_PLUGIN));
  const Xvfb xvfb("1280x1024x24", home);
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::string& display = xvfb.display();
  std::vector<std::string> env = home.env();
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_PLUGIN_PATH=" + d.file("plugins"));
  // A sanitized plugin needs the sanitizers' runtimes loaded first.
  std::istringstream preload(sanitizer_preload());
  for (std::string word; preload >> word;) env.push_back(word);
  Child viewer({"qimgv", d.file("pictures/noise.pic")}, env, d.path());
  EXPECT_TRUE(shown_on_screen(display, home, d.file("shot.png"), noise))
      << "the picture was not in qimgv's window pixel for pixel";
}

}  // namespace
}  // namespace zirn_test
