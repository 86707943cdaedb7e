// The desktop's parts, timed as the desktop uses them; prints the figures, never fails:
//   the gdk-pixbuf loader decoding a picture fed to a GdkPixbufLoader for the picture's
//     MIME type in one piece (as Eye of GNOME feeds a small file), the median of 2,000;
//   the thumbnailer entry's command (zirn-convert --thumbnail) making a 256-pixel
//     thumbnail, one process per picture as file managers run it, the median of 100;
//     beside it gdk-pixbuf-thumbnailer through the loader on the picture and on a PNG of
//     the same size: the cost of its process and of gdk-pixbuf itself.
//   zirn_desktop_bench LOADER.so ZIRN-CONVERT
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One decode through the loader, as a viewer does it; false if it failed.
bool decode(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-zirn-picture", nullptr);
  if (loader == nullptr) return false;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                          bytes.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zirn_desktop_bench LOADER.so ZIRN-CONVERT\n");
    return 2;
  }
  const zirn_test::TempDir dir;
  const std::string cache = dir.file("loaders.cache");
  const std::string loaders = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0";
  if (!zirn_test::run_command(loaders + "/gdk-pixbuf-query-loaders " + loaders +
                              "/2.10.0/loaders/*.so " + argv[1] + " > " + cache + " 2>/dev/null")) {
    std::fprintf(stderr, "zirn_desktop_bench: no loaders cache\n");
    return 1;
  }
  dir.write("share/mime/packages/zirn.xml",
            zirn_test::read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn-mime.xml"));
  if (!zirn_test::run_command("update-mime-database " + dir.file("share/mime") +
                              " >/dev/null 2>&1"))
    return 1;
  ::setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir.file("share") + ":/usr/share").c_str(), 1);

  const std::string picture = zirn_test::pattern_picture(5);
  if (!decode(picture)) {
    std::fprintf(stderr, "zirn_desktop_bench: the loader did not decode the picture\n");
    return 1;
  }
  std::vector<double> decodes;
  for (int i = 0; i < 2000; ++i) {
    const auto start = Clock::now();
    (void)decode(picture);
    decodes.push_back(ms_since(start));
  }
  std::printf("gdk-pixbuf loader, a picture fed in one piece: %.3f ms (median of %zu)\n",
              median_ms(decodes), decodes.size());

  dir.write("noise.pic", picture);
  auto channel = [&picture](int x, int y, int band) {
    const std::uint32_t rgb = zirn_test::colour_hex(zirn_test::frame_colour(picture, 64 + x, y));
    return static_cast<int>((rgb >> (16 - 8 * band)) & 0xFF);
  };
  zirn_test::start_image_library();
  dir.write("noise.png", zirn_test::encode_image({512, 480, 3, false, channel}, ".png"));
  // The entry's command as file managers run it; then gdk-pixbuf's own thumbnailer.
  const std::string entry = std::string(argv[2]) + " -q --thumbnail 256 " + dir.file("noise.pic");
  const std::string pixbuf = "gdk-pixbuf-thumbnailer -s 256 file://" + dir.file("noise");
  for (const std::string& run : {entry, pixbuf + ".pic", pixbuf + ".png"}) {
    const std::string command = run + " " + dir.file("thumb.png");
    std::vector<double> runs;
    for (int i = 0; i < 100; ++i) {
      const auto start = Clock::now();
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "zirn_desktop_bench: %s failed\n", command.c_str());
        return 1;
      }
      runs.push_back(ms_since(start));
    }
    std::printf("a 256-pixel thumbnail, one process each: %.2f ms (median of %zu): %s\n",
                median_ms(runs), runs.size(), run.substr(run.rfind('/') + 1).c_str());
  }
  return 0;
}
