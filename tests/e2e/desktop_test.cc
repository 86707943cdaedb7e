// The desktop's own machinery with our parts in it, as the desktop uses them. The
// gdk-pixbuf loader as GTK programs use it: a loaders cache that holds the module (made by
// gdk-pixbuf-query-loaders), read by a program of its own through GDK_PIXBUF_MODULE_FILE.
// The Qt plugin as Qt programs use it: QImageReader with the plugin on QT_PLUGIN_PATH,
// beside KDE's plugins. Each opens the picture pixel for pixel, short and empty files as
// the viewer reads them, and leaves other formats' files named .pic to their readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/preload.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

const std::string kPreload = sanitizer_preload();

struct Opened {
  int status = -1;
  int width = 0, height = 0;
  std::string format, rgb, err;
};

// A probe's output: "WIDTH HEIGHT FORMAT\n", then the pixels as RGB rows.
Opened opened(const ProgramResult& r) {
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
      auto byte = [&o](std::size_t at) {
        return std::uint32_t{static_cast<std::uint8_t>(o.rgb[at])};
      };
      const std::uint32_t got = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
      ASSERT_EQ(got, colour_hex(frame_colour(bytes, 64 + x, y))) << what << " " << x << "," << y;
    }
}

// A home, a configuration and a cache of the test's own for the desktop's libraries.
std::string own_home(const TempDir& dir) {
  return " HOME=" + dir.file("home") + " XDG_DATA_HOME=" + dir.file("home/.local/share") +
         " XDG_CONFIG_HOME=" + dir.file("home/.config") +
         " XDG_CACHE_HOME=" + dir.file("home/.cache");
}

// Eight colours in eight bands across.
std::string bands_picture() {
  std::string bands(picture::kPictureBytes, '\0');
  for (std::size_t plane = 0; plane < 3; ++plane)
    for (std::size_t row = 0; row < 480; ++row)
      for (std::size_t b = 0; b < 64; ++b)
        if (((b / 8) >> plane) & 1) bands[plane * picture::kPlaneBytes + row * 64 + b] = '\xff';
  return bands;
}

// Each of the eight bands keeps its colour in an image the picture was scaled to.
void expect_bands(const Opened& o, const std::string& what) {
  ASSERT_EQ(o.rgb.size(),
            static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height) * 3)
      << what;
  for (int band = 0; band < 8; ++band) {
    const int x = band * o.width / 8 + o.width / 16, y = o.height / 2;
    const std::size_t i = static_cast<std::size_t>(y * o.width + x) * 3;
    const std::uint32_t got = (std::uint32_t{static_cast<std::uint8_t>(o.rgb[i])} << 16) |
                              (std::uint32_t{static_cast<std::uint8_t>(o.rgb[i + 1])} << 8) |
                              std::uint32_t{static_cast<std::uint8_t>(o.rgb[i + 2])};
    EXPECT_EQ(got, colour_hex(band)) << what << ": band " << band;
  }
}

// A short, an empty and a long file, cut from a sample.
std::string odd_file(std::size_t size) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  return (card + std::string(500, '\xff')).substr(0, size);
}
const std::size_t kOddSizes[] = {0, 1000, 92160 + 500};

class Pixbuf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ZIRN_PIXBUF_LOADER).empty()) GTEST_SKIP() << "built without gdk-pixbuf";
    const std::string query = "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders";
    ASSERT_TRUE(run_command("export" + own_home(dir) + "; " + kPreload + query + " " +
                            ZIRN_PIXBUF_LOADER + " > " + dir.file("loaders.cache")));
    // The MIME type, in a database of its own beside the system's: gdk-pixbuf picks a
    // loader for a file by its type.
    dir.write("share/mime/packages/zirn.xml",
              read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn-mime.xml"));
    ASSERT_TRUE(run_command("export" + own_home(dir) + "; update-mime-database " +
                            dir.file("share/mime") + " >/dev/null 2>&1"));
  }
  Opened open(const std::vector<std::string>& how) { return opened(probe(how)); }
  ProgramResult probe(const std::vector<std::string>& how, bool measure_memory = false) {
    std::vector<std::string> argv{ZIRN_PIXBUF_PROBE};
    argv.insert(argv.end(), how.begin(), how.end());
    return run_program(argv, dir.path(), environment(), measure_memory);
  }
  std::string environment() const {
    return "export GDK_PIXBUF_MODULE_FILE=" + dir.file("loaders.cache") +
           " XDG_DATA_DIRS=" + dir.file("share") + ":/usr/share" + own_home(dir) + ";";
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

// Xfce's tumbler makes the loader for the MIME type, and only then connects size-prepared
// to ask for its thumbnail's size: the loader says the size with the first bytes, so the
// answer counts, fed in any pieces, and for a file too short to say anything.
TEST_F(Pixbuf, AThumbnailerGetsTheSizeItAsksForAfterMakingTheLoader) {
  const std::string bands = bands_picture();
  dir.write("bands.pic", bands);
  dir.write("short.pic", bands.substr(0, 5));
  struct Case {
    const char* name;
    const char* piece;
    const char* fit;
    int width, height;
  };
  const Case cases[] = {
      {"bands.pic", "4096", "128", 128, 120},   {"bands.pic", "1", "256", 256, 240},
      {"bands.pic", "100000", "128", 128, 120}, {"bands.pic", "4096", "1024", 512, 480},
      {"short.pic", "4096", "128", 128, 120},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " in pieces of " + c.piece + ", fit " + c.fit;
    const Opened o = open({"pieces", c.piece, c.name, "--fit", c.fit});
    ASSERT_EQ(o.status, 0) << what << ": " << o.err;
    EXPECT_EQ(o.width, c.width) << what;
    EXPECT_EQ(o.height, c.height) << what;
    if (std::string(c.name) == "bands.pic") expect_bands(o, what);
  }
}

// Xfce's tumbler itself, on a session bus of its own that starts it: it makes the loader
// for the file's MIME type, asks in size-prepared for its flavour's size, and saves what
// it gets, so each flavour's thumbnail is that size (they were all 512 x 480). The bus
// offers tumbler's services alone: a desktop's others (gvfs's daemon, dconf) would be
// started by GIO inside tumbler on a bus that has none of their own services running, and
// on a machine with a GNOME desktop that wait timed out.
TEST_F(Pixbuf, TumblerMakesEachFlavoursThumbnailAtItsSize) {
  const std::string tumblerd = "/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd";
  if (!run_command("test -x " + tumblerd + " && command -v dbus-run-session >/dev/null"))
    GTEST_SKIP() << "tumbler and dbus come with scripts/install-deps --tests";
  dir.write("bands.pic", bands_picture());
  // A sanitized loader needs the sanitizers' runtimes in tumbler first, and only there.
  const std::string exec = "/usr/bin/env " + kPreload + tumblerd;
  for (const char* name : {"Thumbnailer1", "Manager1", "Cache1"})
    dir.write(std::string("bus/services/tumbler-") + name + ".service",
              std::string("[D-BUS Service]\nName=org.freedesktop.thumbnails.") + name +
                  "\nExec=" + exec + "\n");
  const std::string config = dir.write(
      "bus/session.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:tmpdir=" +
          dir.file("bus") + "</listen><auth>EXTERNAL</auth><servicedir>" +
          dir.file("bus/services") +
          "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/><allow "
          "receive_sender=\"*\"/><allow "
          "own=\"*\"/></policy></busconfig>\n");
  // The probe returns once tumbler has said each request is finished: both are saved whole.
  // The session's end ends tumbler.
  const ProgramResult r =
      run_program({"dbus-run-session", "--config-file=" + config, "--", ZIRN_TUMBLER_PROBE,
                   "file://" + dir.file("bands.pic"), "image/x-zirn-picture", "normal", "large"},
                  dir.path(), environment());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string thumbnails = dir.file("home/.cache/thumbnails");
  for (const auto& [flavour, size] : {std::pair{"normal", 128}, std::pair{"large", 256}}) {
    const ProgramResult found =
        run_program({"/bin/sh", "-c", "ls " + thumbnails + "/" + flavour + "/*.png"});
    const std::optional<RgbImage> png = decode_png_file(found.out.substr(0, found.out.find('\n')));
    ASSERT_TRUE(png) << flavour << ": " << found.err << r.err
                     << run_program({"/usr/bin/find", dir.path() + "/home"}).out;
    EXPECT_EQ(png->width, size) << flavour;
    EXPECT_EQ(png->height, size * 480 / 512) << flavour;
    for (int band = 0; band < 8; ++band)
      EXPECT_EQ(png->at(band * size / 8 + size / 16, png->height / 2), colour_hex(band))
          << flavour << ": band " << band;
  }
}

// However many bytes a caller feeds, the loader keeps a picture's: a GiB more than a
// picture leaves the picture as it was and the memory at a few MiB.
TEST_F(Pixbuf, FedFarMoreThanAPictureItKeepsOnlyThePicture) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  dir.write("card.pic", card);
  const ProgramResult r = probe({"pieces", "65536", "card.pic", "--more", "1024"}, true);
  expect_picture(opened(r), card, "a picture and 1 GiB more");
  EXPECT_GT(r.max_rss_kb, 0);
  EXPECT_LT(r.max_rss_kb, 64 * 1024);
}

TEST_F(Pixbuf, ShortAndLongFilesAsTheViewerReadsThem) {
  for (const std::size_t size : kOddSizes) {
    const std::string bytes = odd_file(size);
    dir.write("odd.pic", bytes);
    expect_picture(open({"pieces", "1000", "odd.pic"}), bytes, std::to_string(size) + " bytes");
    if (size > 0) expect_picture(open({"file", "odd.pic"}), bytes, std::to_string(size) + " bytes");
  }
}

// A Softimage picture's first bytes (KDE reads the format), the rest of a picture's size.
std::string softimage_bytes() {
  std::string bytes = "\x53\x80\xF6\x34";
  bytes.resize(picture::kPictureBytes, '\x11');
  return bytes;
}

std::string small_png() {
  return encode_image({40, 30, 3, false, [](int x, int, int b) { return b == 0 ? x * 6 : 0; }},
                      ".png");
}

TEST_F(Pixbuf, APngNamedPicIsStillThatPng) {
  dir.write("photo.pic", small_png());
  const Opened o = open({"file", "photo.pic"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.format, "png");
  EXPECT_EQ(o.width, 40);
  EXPECT_EQ(o.height, 30);
}

// GIO names a file by its name when only one type claims it, so Eye of GNOME hands a PNG
// named .pic to the loader for the picture's type: the loader refuses another format's
// bytes rather than show them as a picture.
TEST_F(Pixbuf, TheLoaderForThePicturesTypeRefusesOtherFormats) {
  // Each signature at a picture's size, the rest of it a picture's bytes; WebP's is known
  // only at its twelfth byte, JPEG's at its third.
  const std::string png = small_png();
  const std::pair<const char*, std::string> others[] = {
      {"png", png},
      {"jpeg", encode_image({40, 30, 3, false, [](int x, int, int) { return x * 6; }}, ".jpg")},
      {"webp", encode_image({40, 30, 3, false, [](int x, int, int) { return x * 6; }}, ".webp")},
      {"gif", "GIF89a"},
      {"softimage", softimage_bytes()},
      {"xml", "<?xml version=\"1.0\"?><svg/>"},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"480\"/>"},
  };
  for (const auto& [format, bytes] : others) {
    std::string file = bytes;
    file.resize(picture::kPictureBytes, '\x55');
    dir.write("other.pic", file);
    for (int piece = 1; piece <= 13; ++piece) {
      const Opened o = open({"pieces", std::to_string(piece), "other.pic"});
      EXPECT_NE(o.status, 0) << format << " in pieces of " << piece;
      EXPECT_NE(o.err.find("another image format"), std::string::npos)
          << format << " in pieces of " << piece << ": " << o.err;
    }
    const Opened whole = open({"pieces", "100000", "other.pic"});
    EXPECT_NE(whole.err.find("another image format"), std::string::npos) << format << " whole";
  }
  // A file shorter than the longest signature that is one all the same: refused when the
  // load ends, never a picture of a few bytes.
  for (const std::string& bytes : {std::string("GIF89a"), std::string("\x89PNG\r\n\x1a\n", 8),
                                   std::string("\xFF\xD8\xFF\xE0", 4)}) {
    dir.write("short.pic", bytes);
    for (const char* piece : {"1", "100000"}) {
      const Opened o = open({"pieces", piece, "short.pic"});
      EXPECT_NE(o.status, 0) << bytes.size() << " bytes in pieces of " << piece;
      EXPECT_NE(o.err.find("another image format"), std::string::npos)
          << bytes.size() << " bytes in pieces of " << piece << ": " << o.err;
    }
  }
}

// What an image viewer shows while the bytes come: the pixbuf is black from the moment it
// is there until the picture is in, never a colour of its own or a part of the picture.
TEST_F(Pixbuf, ThePixbufIsBlackUntilThePictureIsIn) {
  std::string bytes = read_file(samples_dir() + "/testcard.pic").substr(0, 4096);
  dir.write("start.pic", bytes);
  const Opened o = open({"pieces", "1000", "start.pic", "--early", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.width, 512);
  ASSERT_EQ(o.height, 480);
  ASSERT_EQ(o.rgb.size(), 512U * 480U * 3U);
  EXPECT_EQ(std::count(o.rgb.begin(), o.rgb.end(), '\0'), static_cast<std::ptrdiff_t>(o.rgb.size()))
      << "not black before the load is closed";
}

// The MIME database built from our package, beside the system's, as GIO reads it.
TEST_F(Pixbuf, GioNamesThePicturesByTheirTypeAndNeverByContentAlone) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  dir.write("card.pic", card);
  dir.write("CARD.PIC", card);
  dir.write("card.bin", card);
  dir.write("photo.pic", small_png());
  auto type = [this](const std::vector<std::string>& how) {
    std::vector<std::string> argv{ZIRN_PIXBUF_PROBE};
    argv.insert(argv.end(), how.begin(), how.end());
    const ProgramResult r = run_program(argv, dir.path(), environment());
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "failed: " + r.err;
  };
  struct Case {
    std::vector<std::string> how;
    std::string type;
  };
  const Case cases[] = {
      {{"type", "card.pic"}, "image/x-zirn-picture"},
      {{"type", "CARD.PIC"}, "image/x-zirn-picture"},
      {{"type", "card.bin"}, "application/octet-stream"},       // a name of no type
      {{"type", "-", "card.pic"}, "application/octet-stream"},  // bytes alone: no signature
      {{"type", "-", "photo.pic"}, "image/png"},  // how gdk-pixbuf picks its loader first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how.back());
    EXPECT_EQ(type(c.how), c.type);
  }
}

// The thumbnailer entry's Exec line, expanded as GNOME Files and Nemo expand it: %s the
// size, %i the file's path, %u its URI, %o the PNG to write (a file they made already).
TEST_F(Pixbuf, TheThumbnailerMakesThumbnailsOfTheRequestedSize) {
  const std::string entry = read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.thumbnailer");
  const std::size_t at = entry.find("\nExec=");
  ASSERT_NE(at, std::string::npos);
  const std::string exec = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  EXPECT_NE(entry.find("MimeType=image/x-zirn-picture;"), std::string::npos);
  // Eight colours in eight bands across: the thumbnail keeps each band's colour.
  dir.write("my bands.pic", bands_picture());
  for (const int size : {128, 256}) {
    std::string command = exec;
    auto expand = [&command](const std::string& key, const std::string& value) {
      if (const std::size_t k = command.find(key); k != std::string::npos)
        command.replace(k, key.size(), "'" + value + "'");
    };
    const std::string thumb = dir.file("thumb" + std::to_string(size) + ".png");
    dir.write("thumb" + std::to_string(size) + ".png", "");
    expand("%s", std::to_string(size));
    expand("%i", dir.file("my bands.pic"));
    expand("%u", "file://" + dir.file("my%20bands.pic"));
    expand("%o", thumb);
    // The programs the entry names come from the build, as the installed ones would.
    const std::string built = convert_binary().substr(0, convert_binary().rfind('/'));
    ASSERT_TRUE(run_command("export" + own_home(dir) + "; PATH='" + built + "':$PATH " + command))
        << command;
    const std::optional<RgbImage> png = decode_png_file(thumb);
    ASSERT_TRUE(png) << size;
    EXPECT_EQ(png->width, size) << "512 x 480 fitted into " << size;
    EXPECT_EQ(png->height, size * 480 / 512);
    for (int band = 0; band < 8; ++band)
      EXPECT_EQ(png->at(band * size / 8 + size / 16, png->height / 2), colour_hex(band)) << band;
  }
}

// Qt's plugins as an installed system has them: KDE's and Qt's own in one folder with ours
// under its installed name, since Qt gives a format's name to the first plugin in the
// order of the files' names. Where zirn's package is installed, the system's folder holds
// that name already: the built plugin takes its place, so the build is what is tried.
class Qt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ZIRN_QT_PLUGIN).empty()) GTEST_SKIP() << "built without Qt 5";
    ASSERT_TRUE(link_qt_plugins(dir.file("plugins/imageformats"), ZIRN_QT_PLUGIN));
  }
  ProgramResult probe(const std::vector<std::string>& how) {
    std::vector<std::string> argv{ZIRN_QT_PROBE};
    argv.insert(argv.end(), how.begin(), how.end());
    return run_program(argv, dir.path(),
                       kPreload + "QT_PLUGIN_PATH=" + dir.file("plugins") + own_home(dir) + " ");
  }
  Opened open(const std::vector<std::string>& how) { return opened(probe(how)); }
  static bool kde_plugins() {
    return run_command("test -f /usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats/kimg_pic.so");
  }
  TempDir dir;
};

TEST_F(Qt, OpensThePicturePixelForPixelByItsNameAndByItsType) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  const std::string noise = pattern_picture(3);
  dir.write("card.pic", card);
  dir.write("noise.pic", noise);
  for (const auto& [name, bytes] : {std::pair{"card.pic", card}, std::pair{"noise.pic", noise}}) {
    const Opened by_name = open({"file", name});
    expect_picture(by_name, bytes, std::string(name) + " by its name");
    EXPECT_EQ(by_name.format, "zirn");
    expect_picture(open({"type", "image/x-zirn-picture", name}), bytes,
                   std::string(name) + " by its MIME type");
  }
  // By content alone, as Dolphin's thumbnails read (KIO's image thumbnailer), and under
  // another name: a file of a picture's exact size that begins like no image, and nothing
  // shorter, since the format has no signature.
  expect_picture(open({"content", "card.pic"}), card, "card.pic by content");
  // From a stream, by content, it is not: a sequential device's size is only what it
  // has at hand so far, and says nothing of the file's.
  EXPECT_NE(open({"stream", "card.pic"}).format, "zirn");
  dir.write("card.bin", card);
  EXPECT_EQ(open({"file", "card.bin"}).format, "zirn");
  dir.write("short.bin", card.substr(0, 1000));
  EXPECT_NE(open({"file", "short.bin"}).status, 0);
}

// qimgv asks for the format its file's suffix names ("pic"), as QImageReader itself does
// for a file opened by its name: the picture is ours, whatever its size, with KDE's
// Softimage reader installed beside ours (it claims "pic" for any bytes).
TEST_F(Qt, ProgramsThatAskForThePicFormatGetThePicture) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  const std::string noise = pattern_picture(3);
  dir.write("card.pic", card);
  dir.write("noise.pic", noise);
  for (const auto& [name, bytes] : {std::pair{"card.pic", card}, std::pair{"noise.pic", noise}})
    expect_picture(open({"format", "pic", name}), bytes, std::string(name) + " as pic");
  for (const std::size_t size : kOddSizes) {
    const std::string bytes = odd_file(size);
    dir.write("odd.pic", bytes);
    expect_picture(open({"format", "pic", "odd.pic"}), bytes, std::to_string(size) + " bytes");
    if (size > 0) expect_picture(open({"file", "odd.pic"}), bytes, std::to_string(size) + " bytes");
  }
  // A PNG named .pic is still that PNG, asked so.
  dir.write("photo.pic", small_png());
  const Opened photo = open({"format", "pic", "photo.pic"});
  ASSERT_EQ(photo.status, 0) << photo.err;
  EXPECT_EQ(photo.width, 40);
  EXPECT_EQ(photo.height, 30);
}

// An SVG the size of a picture, named .pic: never shown as a picture, however asked (Qt's
// SVG reader may show it as the SVG it is).
TEST_F(Qt, APictureSizedSvgNamedPicIsNoPicture) {
  const std::string svgs[] = {
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\"/>",
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" "
      "height=\"20\"/>",
  };
  for (const std::string& svg : svgs) {
    std::string file = svg;
    file.resize(picture::kPictureBytes, ' ');
    dir.write("drawing.pic", file);
    const std::vector<std::string> hows[] = {{"type", "image/x-zirn-picture", "drawing.pic"},
                                             {"format", "pic", "drawing.pic"},
                                             {"file", "drawing.pic"},
                                             {"content", "drawing.pic"}};
    for (const auto& how : hows) {
      const Opened o = open(how);
      SCOPED_TRACE(svg.substr(0, 5) + " " + how.front());
      EXPECT_NE(o.format, "zirn");
      EXPECT_FALSE(o.status == 0 && o.width == 512 && o.height == 480) << "shown as a picture";
    }
    EXPECT_NE(open(hows[0]).status, 0);  // asked for the picture's format: refused
  }
}

// A program that goes by the file's MIME type (which goes by its name) asks for the
// picture's format: another format's file is refused, not shown as a picture.
TEST_F(Qt, ItsFormatRefusesOtherFormatsFiles) {
  dir.write("photo.pic", small_png());
  dir.write("soft.pic", softimage_bytes());
  for (const char* name : {"photo.pic", "soft.pic"})
    EXPECT_NE(open({"type", "image/x-zirn-picture", name}).status, 0) << name;
}

TEST_F(Qt, ShortAndLongFilesAsTheViewerReadsThemInItsFormat) {
  for (const std::size_t size : kOddSizes) {
    const std::string bytes = odd_file(size);
    dir.write("odd.pic", bytes);
    expect_picture(open({"type", "image/x-zirn-picture", "odd.pic"}), bytes,
                   std::to_string(size) + " bytes");
  }
}

// KDE's plugins read Softimage's .pic files (and Radiance's); the two plugins work side by
// side, and a PNG named .pic is still that PNG.
TEST_F(Qt, OtherFormatsNamedPicStayTheirs) {
  const std::string png = small_png();
  dir.write("photo.pic", png);
  const Opened photo = open({"file", "photo.pic"});
  ASSERT_EQ(photo.status, 0) << photo.err;
  EXPECT_EQ(photo.format, "png");
  EXPECT_EQ(photo.width, 40);
  // Also at a picture's exact size (PNG readers stop at the image's end).
  dir.write("padded.pic", png + std::string(picture::kPictureBytes - png.size(), '\0'));
  EXPECT_EQ(open({"file", "padded.pic"}).format, "png");
  EXPECT_EQ(open({"content", "padded.pic"}).format, "png");
  // A PPM at a picture's exact size, which no signature tells from a picture's first
  // bytes for sure ("P6" may begin a plane), but which begins like an image: by content
  // and under another name it is the PPM it is.
  std::string ppm = "P6\n40 30\n255\n";
  for (int i = 0; i < 40 * 30; ++i) ppm += std::string("\xC0\x40\x20", 3);
  ppm.resize(picture::kPictureBytes, '\0');
  dir.write("photo.ppm", ppm);
  dir.write("photo.bin", ppm);
  for (const std::vector<std::string>& how : {std::vector<std::string>{"content", "photo.ppm"},
                                              std::vector<std::string>{"file", "photo.bin"}}) {
    const Opened o = open(how);
    EXPECT_EQ(o.format, "ppm") << how.front() << " " << how.back() << ": " << o.err;
    EXPECT_EQ(o.width, 40) << how.front();
  }
  if (!kde_plugins()) GTEST_SKIP() << "KDE's image plugins come with scripts/install-deps --tests";
  // A Softimage picture, written by KDE's plugin as "pic" (ours hands it on), read back by
  // it however a program asks: by the name, by the suffix's format, by content, by its
  // MIME type.
  // Qt lists "pic" among the formats it writes, as KDE's plugin does without ours.
  EXPECT_EQ(probe({"writable", "pic"}).out, "yes\n");
  const ProgramResult written = probe({"write", "pic", "soft.pic"});
  ASSERT_EQ(written.status, 0) << written.err;
  const std::vector<std::string> hows[] = {{"file", "soft.pic"},
                                           {"format", "pic", "soft.pic"},
                                           {"content", "soft.pic"},
                                           {"type", "image/x-pic", "soft.pic"}};
  for (const auto& how : hows) {
    SCOPED_TRACE(how.front());
    const Opened soft = open(how);
    ASSERT_EQ(soft.status, 0) << soft.err;
    EXPECT_EQ(soft.format, "pic");
    ASSERT_EQ(soft.width, 40);
    ASSERT_EQ(soft.height, 30);
    ASSERT_EQ(soft.rgb.size(), 40U * 30U * 3U);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * 40 + static_cast<std::size_t>(x)) * 3;
        ASSERT_EQ(static_cast<std::uint8_t>(soft.rgb[i]), x * 6) << x << "," << y;
        ASSERT_EQ(static_cast<std::uint8_t>(soft.rgb[i + 1]), y * 8) << x << "," << y;
        ASSERT_EQ(static_cast<std::uint8_t>(soft.rgb[i + 2]), 100) << x << "," << y;
      }
  }
  // Under another name KDE's plugin does not look for it, and neither does ours.
  std::string padded = read_file(dir.file("soft.pic"));
  padded.resize(picture::kPictureBytes);
  dir.write("soft.bin", padded);
  EXPECT_NE(open({"file", "soft.bin"}).format, "zirn");
  // And a picture beside it is still ours.
  dir.write("card.pic", read_file(samples_dir() + "/testcard.pic"));
  EXPECT_EQ(open({"file", "card.pic"}).format, "zirn");
}

// GNOME's thumbnail factory, as GNOME Files asks it, runs an entry's command with
// bubblewrap, where only /usr is seen. A per-user install (the build installed into a
// home's ~/.local, its bin on the PATH) has no thumbnailer entry, so the factory takes no
// picture and leaves no failure mark; an entry there would fail on every picture.
TEST(Desktop, APerUserInstallGivesGnomesThumbnailerNothingToFailOn) {
  if (std::string(ZIRN_GNOME_THUMBNAIL_PROBE).empty())
    GTEST_SKIP() << "built without libgnome-desktop's development files";
  if (!run_command("command -v bwrap >/dev/null"))
    GTEST_SKIP() << "bubblewrap comes with scripts/install-deps --tests";
  TempDir dir;
  const std::string local = dir.file("home/.local");
  ASSERT_TRUE(run_command(std::string("cmake --install ") + ZIRN_BUILD_DIR + " --prefix " + local +
                          " >/dev/null"));
  ASSERT_TRUE(run_command("test -x " + local + "/bin/zirn-convert"));
  dir.write("bands.pic", bands_picture());
  // The system's data folder but for the thumbnailer entry of zirn's package, where it is
  // installed: the question is what the per-user install adds.
  const std::string system = dir.mkdir("system");
  ASSERT_TRUE(
      run_command("mkdir " + system +
                  "/thumbnailers && for e in /usr/share/*; do [ \"$e\" = "
                  "/usr/share/thumbnailers ] || ln -s \"$e\" " +
                  system +
                  "/ || exit 1; done && for e in /usr/share/thumbnailers/*; do [ -e \"$e\" ] "
                  "|| continue; [ \"${e##*/}\" = zirn.thumbnailer ] || ln -s \"$e\" " +
                  system + "/thumbnailers/ || exit 1; done"));
  auto ask = [&dir, &local, &system] {
    const std::string env =
        "export PATH=" + local + "/bin:$PATH XDG_DATA_DIRS=" + system + own_home(dir) + ";";
    return run_program({ZIRN_GNOME_THUMBNAIL_PROBE, dir.file("bands.pic"), "image/x-zirn-picture"},
                       dir.path(), env)
        .out;
  };
  EXPECT_EQ(ask(), "none\n");
  // The entry where a per-user install once put it: its command is never found, unless the
  // system has a converter of its own in /usr (zirn's package), which the sandbox sees.
  if (run_command("test -e /usr/bin/zirn-convert")) return;
  dir.write("home/.local/share/thumbnailers/zirn.thumbnailer",
            read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.thumbnailer"));
  EXPECT_EQ(ask().substr(0, 7), "failed:");
}

TEST(Desktop, TheDesktopEntryIsValidAndOpensThePicturesInATerminal) {
  const std::string entry = read_file(std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.desktop");
  EXPECT_NE(entry.find("\nTerminal=true\n"), std::string::npos);
  EXPECT_NE(entry.find("\nMimeType=image/x-zirn-picture;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=zirn -- %F\n"), std::string::npos) << "names not passed whole";
  if (!run_command("command -v desktop-file-validate >/dev/null"))
    GTEST_SKIP() << "desktop-file-validate comes with scripts/install-deps --tests";
  const ProgramHome home;
  EXPECT_TRUE(
      home.run("desktop-file-validate " + std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.desktop"));
}

// SVGs as editors and tools write them, named .pic: each begins otherwise than "<svg" or
// "<?xml" at its first byte, and none is ever shown as a picture, by the thumbnailer, the
// gdk-pixbuf loader or the Qt plugin. Each as it is and at a picture's exact size (padded
// with white space, which leaves the SVG as it was), since a file of that size is also
// taken by its content. `dir` makes the compressed one with gzip.
std::vector<std::pair<std::string, std::string>> svgs_named_pic(const TempDir& dir) {
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\">"
      "<rect width=\"30\" height=\"20\" fill=\"red\"/></svg>\n";
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + svg;
  auto utf16 = [](const std::string& text, bool big_endian, bool mark) {
    std::string out = mark ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : text) {
      out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
  };
  dir.write("compress.svg", svg);
  EXPECT_TRUE(run_command("gzip -9n < " + dir.file("compress.svg") + " > " + dir.file("c.svgz")));
  std::vector<std::pair<std::string, std::string>> cases = {
      {"white space first", "\n\n" + std::string(40, ' ') + "\t" + svg},
      {"a byte-order mark", "\xEF\xBB\xBF" + svg},
      {"a mark and white space", "\xEF\xBB\xBF\r\n" + svg},
      {"a comment first", "<!-- Drawn by hand -->\n" + svg},
      {"a document type",
       "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n" +
           svg},
      {"a lower-case document type", "<!doctype svg>" + svg},
      {"UTF-16, little-endian", utf16(declared, false, true)},
      {"UTF-16, big-endian", utf16(declared, true, true)},
      {"UTF-16 without a mark", utf16(declared, false, false)},
      {"UTF-16 big-endian without a mark", utf16("  " + declared, true, false)},
      {"gzip (.svgz)", read_file(dir.file("c.svgz"))},
  };
  const std::size_t n = cases.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::string padded = cases[i].second;
    const bool wide = cases[i].first.starts_with("UTF-16");
    while (padded.size() < picture::kPictureBytes) padded += wide ? std::string(" \0", 2) : " ";
    padded.resize(picture::kPictureBytes);
    cases.emplace_back(cases[i].first + ", picture-sized", padded);
  }
  return cases;
}

// Shown as a picture: the zirn format's 512 x 480.
bool shown_as_picture(const Opened& o) {
  return o.status == 0 && (o.format == "zirn" || (o.width == 512 && o.height == 480));
}

TEST_F(Pixbuf, NoSvgNamedPicIsShownAsAPictureHoweverItBegins) {
  for (const auto& [what, bytes] : svgs_named_pic(dir)) {
    dir.write("drawing.pic", bytes);
    for (const std::string piece : {"1", "7", "100000"}) {
      const Opened o = open({"pieces", piece, "drawing.pic"});
      EXPECT_NE(o.status, 0) << what << " in pieces of " << piece;
      EXPECT_NE(o.err.find("another image format"), std::string::npos)
          << what << " in pieces of " << piece << ": " << o.err;
    }
    EXPECT_FALSE(shown_as_picture(open({"file", "drawing.pic"}))) << what << " by its name";
  }
}

TEST_F(Qt, NoSvgNamedPicIsShownAsAPictureHoweverItBegins) {
  for (const auto& [what, bytes] : svgs_named_pic(dir)) {
    dir.write("drawing.pic", bytes);
    EXPECT_NE(open({"type", "image/x-zirn-picture", "drawing.pic"}).status, 0) << what;
    const std::vector<std::string> hows[] = {
        {"format", "pic", "drawing.pic"}, {"file", "drawing.pic"}, {"content", "drawing.pic"}};
    for (const auto& how : hows)
      EXPECT_FALSE(shown_as_picture(open(how))) << what << " " << how.front();
  }
}

// The thumbnailer entry's command gives no thumbnail, and says why in one line.
TEST(Desktop, NoSvgNamedPicGetsAThumbnailHoweverItBegins) {
  TempDir dir;
  for (const auto& [what, bytes] : svgs_named_pic(dir)) {
    dir.write("drawing.pic", bytes);
    const ProgramResult r = run_program(
        {convert_binary(), "-q", "--thumbnail", "128", "drawing.pic", "thumb.png"}, dir.path());
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err,
              "zirn-convert: drawing.pic: not a raw bit-plane picture: it begins as another "
              "image format does\n")
        << what;
    EXPECT_FALSE(run_command("test -e " + dir.file("thumb.png"))) << what;
  }
}

// gdk_pixbuf_new_from_file reads at most a picture's bytes, through the loader's own
// load: a huge sparse file and a link to /dev/zero, which has no end, give their picture at
// once. The deadline only tells "at once" from "never": reading a terabyte, or /dev/zero,
// to its end takes hours or forever, and a picture well under a second on any machine.
TEST_F(Pixbuf, AFileIsReadOnlyAsFarAsAPictureGoes) {
  const std::string card = read_file(samples_dir() + "/testcard.pic");
  const std::string zeros(picture::kPictureBytes, '\0');
  dir.write("card.pic", card);
  struct Case {
    std::string what, file, picture;
  };
  std::vector<Case> cases;
  for (const char* size : {"4G", "1T"}) {
    const std::string name = std::string("sparse") + size + ".pic";
    dir.write(name, card);
    ASSERT_TRUE(run_command("truncate -s " + std::string(size) + " " + dir.file(name)));
    cases.push_back({std::string("a sparse file of ") + size, name, card});
  }
  ASSERT_TRUE(run_command("ln -s /dev/zero " + dir.file("zero.pic")));
  cases.push_back({"a link to /dev/zero", "zero.pic", zeros});
  for (const Case& c : cases) {
    std::vector<std::string> how{"/usr/bin/timeout", "-s",   "KILL", "120",
                                 ZIRN_PIXBUF_PROBE,  "file", c.file};
    const ProgramResult r = run_program(how, dir.path(), environment());
    EXPECT_NE(r.status, 128 + 9) << c.what << ": still reading after two minutes";
    expect_picture(opened(r), c.picture, c.what);
  }
  // Fed in pieces, the bytes past a picture's are ignored.
  dir.write("long.pic", card + std::string(1 << 20, '\x5a'));
  expect_picture(open({"pieces", "4096", "long.pic"}), card, "fed a mebibyte past its end");
}

}  // namespace
}  // namespace zirn_test
