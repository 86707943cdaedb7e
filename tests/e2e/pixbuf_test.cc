// The gdk-pixbuf loader as GTK programs use it: a loaders cache that holds the module
// (made by gdk-pixbuf-query-loaders), read by a program of its own through
// GDK_PIXBUF_MODULE_FILE; the picture pixel for pixel, whole and fed in pieces, short and
// empty files as the viewer reads them, and a PNG named .pic still a PNG.
#include <gtest/gtest.h>

#include <string>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

// What a program of the system needs before it can load a module built with the
// sanitizers: their runtimes first.
#ifdef ZIRN_SANITIZER_PRELOAD
const std::string kPreload = ZIRN_SANITIZER_PRELOAD;
#else
const std::string kPreload;
#endif

struct Opened {
  int status = -1;
  int width = 0, height = 0;
  std::string format, rgb, err;
};

class Pixbuf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ZIRN_PIXBUF_LOADER).empty()) GTEST_SKIP() << "built without gdk-pixbuf";
    const std::string query = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders";
    ASSERT_TRUE(run_command(kPreload + query + " " + ZIRN_PIXBUF_LOADER + " > " +
                            dir.file("loaders.cache")));
    // The MIME type, in a database of its own beside the system's: gdk-pixbuf picks a
    // loader for a file by its type.
    dir.write("share/mime/packages/zirn.xml",
              read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn-mime.xml"));
    ASSERT_TRUE(run_command("update-mime-database " + dir.file("share/mime") + " >/dev/null 2>&1"));
  }
  Opened open(const std::vector<std::string>& how) {
    std::vector<std::string> argv{ZIRN_PIXBUF_PROBE};
    argv.insert(argv.end(), how.begin(), how.end());
    const ProgramResult r =
        run_program(argv, dir.path(),
                    "export GDK_PIXBUF_MODULE_FILE=" + dir.file("loaders.cache") +
                        " XDG_DATA_DIRS=" + dir.file("share") +
                        ":/usr/share XDG_DATA_HOME=" + dir.file("home") + ";");
    Opened o;
    o.status = r.status;
    o.err = r.err;
    const std::size_t nl = r.out.find('\n');
    if (r.status != 0 || nl == std::string::npos) return o;
    char format[64] = {};
    std::sscanf(r.out.substr(0, nl).c_str(), "%d %d %63s", &o.width, &o.height, format);
    o.format = format;
    o.rgb = r.out.substr(nl + 1);
    return o;
  }
  // Every pixel is the picture's, as the viewer shows it (columns 64 on of its screen).
  void expect_picture(const Opened& o, const std::string& bytes, const std::string& what) {
    ASSERT_EQ(o.status, 0) << what << ": " << o.err;
    ASSERT_EQ(o.width, 512) << what;
    ASSERT_EQ(o.height, 480) << what;
    ASSERT_EQ(o.rgb.size(), 512U * 480U * 3U) << what;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 512; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x)) * 3;
        const std::uint32_t got = (static_cast<std::uint8_t>(o.rgb[i]) << 16) |
                                  (static_cast<std::uint8_t>(o.rgb[i + 1]) << 8) |
                                  static_cast<std::uint8_t>(o.rgb[i + 2]);
        ASSERT_EQ(got, colour_hex(frame_colour(bytes, 64 + x, y))) << what << " " << x << "," << y;
      }
  }
  TempDir dir;
};

TEST_F(Pixbuf, OpensThePicturePixelForPixelWholeAndInPieces) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  const std::string noise = pattern_picture(3);
  dir.write("card.pic", card);
  dir.write("noise.pic", noise);
  for (const auto& [name, bytes] : {std::pair{"card.pic", card}, std::pair{"noise.pic", noise}}) {
    const Opened whole = open({"file", name});
    expect_picture(whole, bytes, std::string(name) + " whole");
    EXPECT_EQ(whole.format, "zirn");
    expect_picture(open({"pieces", "1000", name}), bytes, std::string(name) + " in pieces");
  }
}

TEST_F(Pixbuf, ShortAndLongFilesAsTheViewerReadsThem) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{92160 + 500}}) {
    const std::string bytes = (card + std::string(500, '\xff')).substr(0, size);
    dir.write("odd.pic", bytes);
    expect_picture(open({"pieces", "1000", "odd.pic"}), bytes, std::to_string(size) + " bytes");
    if (size > 0) expect_picture(open({"file", "odd.pic"}), bytes, std::to_string(size) + " bytes");
  }
}

TEST_F(Pixbuf, APngNamedPicIsStillThatPng) {
  const std::string png = encode_image(
      {40, 30, 3, false, [](int x, int, int b) { return b == 0 ? x * 6 : 0; }}, ".png");
  dir.write("photo.pic", png);
  const Opened o = open({"file", "photo.pic"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.format, "png");
  EXPECT_EQ(o.width, 40);
  EXPECT_EQ(o.height, 30);
}

// The thumbnailer entry's Exec line, expanded as GNOME Files and Nemo expand it: %s the
// size, %u the file's URI, %o the PNG to write.
TEST_F(Pixbuf, TheThumbnailerMakesThumbnailsOfTheRequestedSize) {
  if (!run_command("command -v gdk-pixbuf-thumbnailer >/dev/null"))
    GTEST_SKIP() << "gdk-pixbuf-thumbnailer comes with scripts/install-deps --tests";
  const std::string entry = read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.thumbnailer");
  const std::size_t at = entry.find("\nExec=");
  ASSERT_NE(at, std::string::npos);
  const std::string exec = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  EXPECT_NE(entry.find("MimeType=image/x-zirn-picture;"), std::string::npos);
  // Eight colours in eight bands across: the thumbnail keeps each band's colour.
  std::string bands(picture::kPictureBytes, '\0');
  for (std::size_t plane = 0; plane < 3; ++plane)
    for (std::size_t row = 0; row < 480; ++row)
      for (std::size_t b = 0; b < 64; ++b)
        if (((b / 8) >> plane) & 1) bands[plane * picture::kPlaneBytes + row * 64 + b] = '\xff';
  dir.write("bands.pic", bands);
  for (const int size : {128, 256}) {
    std::string command = exec;
    auto expand = [&command](const std::string& key, const std::string& value) {
      command.replace(command.find(key), key.size(), value);
    };
    const std::string thumb = dir.file("thumb" + std::to_string(size) + ".png");
    expand("%s", std::to_string(size));
    expand("%u", "file://" + dir.file("bands.pic"));
    expand("%o", thumb);
    ASSERT_TRUE(run_command(kPreload + "GDK_PIXBUF_MODULE_FILE=" + dir.file("loaders.cache") +
                            " XDG_DATA_DIRS=" + dir.file("share") + ":/usr/share " + command))
        << command;
    const std::optional<RgbImage> png = decode_png_file(thumb);
    ASSERT_TRUE(png) << size;
    EXPECT_EQ(png->width, size) << "512 x 480 fitted into " << size;
    EXPECT_EQ(png->height, size * 480 / 512);
    for (int band = 0; band < 8; ++band)
      EXPECT_EQ(png->at(band * size / 8 + size / 16, png->height / 2), colour_hex(band)) << band;
  }
}

TEST(Desktop, TheDesktopEntryIsValidAndOpensThePicturesInATerminal) {
  const std::string entry = read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.desktop");
  EXPECT_NE(entry.find("\nTerminal=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=image/x-zirn-picture;\n"), std::string::npos);
  if (!run_command("command -v desktop-file-validate >/dev/null"))
    GTEST_SKIP() << "desktop-file-validate comes with scripts/install-deps --tests";
  EXPECT_TRUE(run_command("desktop-file-validate " + std::string(ZIRN_SOURCE_DIR) +
                          "/desktop/zirn.desktop"));
}

}  // namespace
}  // namespace zirn_test
