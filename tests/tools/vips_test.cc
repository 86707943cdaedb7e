// The libvips module as programs on the system's libvips meet it: the real `vips`,
// `vipsthumbnail` and Debian's GObject introspection binding (/usr/bin/python3 with gi,
// Vips 8.0), the module found through VIPSHOME in a folder of the test's own laid out as
// libvips 8.14 looks for one (VIPSHOME/MULTIARCH/vips-modules-8.14), beside links to the
// system's own modules (ImageMagick's among them, whose claim on 92,160 zero bytes ours
// must come before). Pictures load pixel for pixel, from a file, from standard input and
// from memory; the saver makes zirn-convert's very bytes; other formats named .pic stay
// theirs; and the converter itself does the same with the module loaded as without it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/preload.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

namespace fs = std::filesystem;

// The system's vips programs (vips, vipsthumbnail, vipsheader) never start with a
// sanitizer's runtime preloaded, our module or none: setlocale at the top of main waits
// forever on a lock taken while the libraries they link started. The sanitized build
// tries the module through the binding only, whose Python starts libvips later.
#ifdef ZIRN_SANITIZED
constexpr bool kVipsProgramsRun = false;
#else
constexpr bool kVipsProgramsRun = true;
#endif

// A folder that libvips started with VIPSHOME=home() loads its modules from: the system's
// (linked) and ours.
class VipsHome {
 public:
  VipsHome() {
    const fs::path folder = fs::path(dir_.path()) / "home" / ZIRN_VIPS_LIBDIR_NAME /
                            ("vips-modules-" + std::string(ZIRN_VIPS_VERSION));
    fs::create_directories(folder);
    for (const fs::directory_entry& e : fs::directory_iterator(ZIRN_VIPS_SYSTEM_MODULES))
      if (e.path().filename() != "vips-zirn.so")
        fs::create_symlink(e.path(), folder / e.path().filename());
    fs::create_symlink(ZIRN_VIPS_MODULE, folder / "vips-zirn.so");
  }
  std::string home() const { return dir_.file("home"); }

 private:
  TempDir dir_;
};

class Vips : public ::testing::Test {
 protected:
  // Shell text that gives a program its home, the module's VIPSHOME and, in a sanitized
  // build, the runtimes our module needs.
  std::string environment(bool with_module = true) const {
    std::string env = program_home.shell();
    if (with_module) env += " export VIPSHOME=" + vips.home() + ";";
    const std::string preload = sanitizer_preload();
    if (!preload.empty()) env += " export " + preload + ";";
    return env;
  }
  ProgramResult run(const std::vector<std::string>& argv, bool with_module = true) const {
    return run_program(argv, dir.path(), environment(with_module));
  }
  ProgramResult shell(const std::string& command) const { return run({"/bin/sh", "-c", command}); }
  // Python with gi and Vips 8.0, the lines given after the binding is started.
  ProgramResult python(const std::string& script, const std::vector<std::string>& args = {},
                       bool with_module = true) const {
    const std::string program =
        "import sys, gi\n"
        "gi.require_version('Vips', '8.0')\n"
        "from gi.repository import Vips, GObject\n"
        "Vips.init(sys.argv[0])\n"
        "def run(name, **arguments):\n"
        "    op = Vips.Operation.new(name)\n"
        "    for key, value in arguments.items():\n"
        "        GObject.Object.set_property(op, key, value)\n"
        "    built = Vips.cache_operation_build(op)\n"
        "    if built is None: sys.exit(Vips.error_buffer())\n"
        "    return built\n" +
        script;
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, with_module);
  }

  TempDir dir;
  VipsHome vips;
  ProgramHome program_home;
};

// The RGB pixels are the picture's, as the viewer shows it (columns 64 on of its screen).
void expect_picture_rgb(const std::vector<std::uint8_t>& rgb, int width, int height,
                        const std::string& bytes, const std::string& what) {
  ASSERT_EQ(width, 512) << what;
  ASSERT_EQ(height, 480) << what;
  ASSERT_EQ(rgb.size(), 512U * 480U * 3U) << what;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 512; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x)) * 3;
      const std::uint32_t got = (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) |
                                std::uint32_t{rgb[i + 2]};
      ASSERT_EQ(got, colour_hex(frame_colour(bytes, 64 + x, y))) << what << " " << x << "," << y;
    }
}

void expect_png_of_picture(const std::string& png_path, const std::string& bytes,
                           const std::string& what) {
  const std::optional<RgbImage> png = decode_png_file(png_path);
  ASSERT_TRUE(png) << what << ": no PNG written";
  expect_picture_rgb(png->rgb, png->width, png->height, bytes, what);
}

// Pictures of many kinds: patterns, the samples, a short one (blank where it ends), and
// 92,160 zero bytes (which ImageMagick would take for a TGA and fail on).
struct Named {
  std::string name, bytes;
};
std::vector<Named> pictures() {
  return {{"pattern.pic", pattern_picture(3)},
          {"seeded.raw", pattern_picture(200)},
          {"testcard.pic", read_file(samples_dir() + "/testcard.pic")},
          {"short.pic", pattern_picture(5, 1000)},
          {"zero.raw", std::string(picture::kPictureBytes, '\0')}};
}

TEST_F(Vips, PicturesLoadPixelForPixelFromFilesAndStandardInput) {
  if (!kVipsProgramsRun) GTEST_SKIP() << "the system's vips programs hang when sanitized";
  for (const Named& p : pictures()) {
    const std::string in = dir.write(p.name, p.bytes);
    const ProgramResult copied = run({"/usr/bin/vips", "copy", in, dir.file("out.png")});
    ASSERT_EQ(copied.status, 0) << p.name << ": " << copied.err;
    expect_png_of_picture(dir.file("out.png"), p.bytes, "vips copy " + p.name);
    if (p.bytes.size() != picture::kPictureBytes) continue;  // a pipe is claimed by its size
    const ProgramResult piped =
        shell("/usr/bin/vips copy stdin " + dir.file("piped.png") + " < " + in);
    ASSERT_EQ(piped.status, 0) << p.name << ": " << piped.err;
    expect_png_of_picture(dir.file("piped.png"), p.bytes, "vips copy stdin < " + p.name);
  }
}

TEST_F(Vips, ThumbnailsKeepEachBandsColour) {
  if (!kVipsProgramsRun) GTEST_SKIP() << "the system's vips programs hang when sanitized";
  std::string bands(picture::kPictureBytes, '\0');
  for (std::size_t plane = 0; plane < 3; ++plane)
    for (std::size_t row = 0; row < 480; ++row)
      for (std::size_t b = 0; b < 64; ++b)
        if (((b / 8) >> plane) & 1) bands[plane * picture::kPlaneBytes + row * 64 + b] = '\xff';
  const std::string in = dir.write("bands.pic", bands);
  const ProgramResult r =
      run({"/usr/bin/vipsthumbnail", in, "-s", "128", "-o", dir.file("thumb.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::optional<RgbImage> png = decode_png_file(dir.file("thumb.png"));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 128);
  ASSERT_EQ(png->height, 120);
  for (int band = 0; band < 8; ++band) {
    const std::size_t i = (60 * 128 + static_cast<std::size_t>(band) * 16 + 8) * 3;
    const std::uint32_t got = (std::uint32_t{png->rgb[i]} << 16) |
                              (std::uint32_t{png->rgb[i + 1]} << 8) | png->rgb[i + 2];
    EXPECT_EQ(got, colour_hex(band)) << "band " << band;
  }
}

TEST_F(Vips, TheBindingLoadsFromFilesAndMemory) {
  for (const Named& p : pictures()) {
    const std::string in = dir.write(p.name, p.bytes);
    // By the loader libvips finds for the file, and for its bytes in memory (claimed by
    // their size alone: memory has no name).
    const ProgramResult r = python(
        "path = sys.argv[1]\n"
        "data = open(path, 'rb').read()\n"
        "found = Vips.Foreign.find_load(path)\n"
        "assert found == 'VipsForeignLoadZirnFile', found\n"
        "image = GObject.Object.get_property(run('zirnload', filename=path), 'out')\n"
        "out = image.write_to_memory()\n"
        "if len(data) == 92160:\n"
        "    found = Vips.Foreign.find_load_buffer(data)\n"
        "    assert found == 'VipsForeignLoadZirnBuffer', found\n"
        "    memory = run('zirnload_buffer', buffer=Vips.Blob.new(None, data))\n"
        "    assert GObject.Object.get_property(memory, 'out').write_to_memory() == out\n"
        "sys.stdout.buffer.write(out)\n",
        {in});
    ASSERT_EQ(r.status, 0) << p.name << ": " << r.err;
    expect_picture_rgb(std::vector<std::uint8_t>(r.out.begin(), r.out.end()), 512, 480, p.bytes,
                       "the binding's " + p.name);
  }
}

// Which loader libvips picks: ours for what can only be a picture, never for what is
// longer than one or begins as another format.
TEST_F(Vips, ClaimsOnlyWhatCanBeAPicture) {
  const std::string png =
      encode_image(Pixels{20, 10, 3, false, [](int x, int, int) { return x * 10; }}, ".png");
  std::string png_sized = png;
  png_sized.resize(picture::kPictureBytes, '\0');  // a PNG's signature, then nothing it reads
  std::string pcx_sized(picture::kPictureBytes, '\0');
  pcx_sized[0] = '\x0A';  // PCX's one-byte signature: ImageMagick's to try
  struct Case {
    std::string name, bytes;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"zero.raw", std::string(picture::kPictureBytes, '\0'), true},
      {"zero", std::string(picture::kPictureBytes, '\xff'), true},
      {"long.raw", std::string(picture::kPictureBytes + 1, '\0'), false},
      {"long.pic", std::string(picture::kPictureBytes + 1, '\0'), false},
      {"short.pic", pattern_picture(1, 5000), true},
      {"short.raw", pattern_picture(1, 5000), false},
      {"empty.pic", "", true},
      {"pcx.raw", pcx_sized, false},
      {"pcx.pic", pcx_sized, true},  // by its name: only a real signature says otherwise
      {"png.pic", png, false},
      {"png-sized.pic", png_sized, false},
  };
  for (const Case& c : cases) {
    const std::string in = dir.write(c.name, c.bytes);
    const ProgramResult r = python(
        "data = open(sys.argv[1], 'rb').read()\n"
        "print(Vips.Foreign.find_load(sys.argv[1]))\n"
        "print(Vips.Foreign.find_load_buffer(data))\n",
        {in});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const std::string file_loader = r.out.substr(0, r.out.find('\n'));
    const std::string buffer_loader = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(file_loader == "VipsForeignLoadZirnFile", c.ours) << c.name << ": " << file_loader;
    // Memory has no name: only the size and the first bytes tell.
    const bool ours_in_memory = c.bytes.size() == picture::kPictureBytes && c.name.ends_with(".raw")
                                    ? c.ours
                                    : c.bytes.size() == picture::kPictureBytes && c.name == "zero";
    EXPECT_EQ(buffer_loader.starts_with("VipsForeignLoadZirnBuffer"), ours_in_memory)
        << c.name << ": " << buffer_loader;
  }
  // A PNG named .pic is read as the PNG it is.
  if (!kVipsProgramsRun) return;
  const ProgramResult r = run({"/usr/bin/vips", "copy", dir.file("png.pic"), dir.file("png.png")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::optional<RgbImage> out = decode_png_file(dir.file("png.png"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 20);
  EXPECT_EQ(out->height, 10);
}

// What vips writes as a picture is zirn-convert's picture of the same input, byte for byte:
// photographs of many sizes and shapes, with coverage, grey, 16 bits, turned by EXIF, from
// a file and to memory through the binding; and a picture comes back as it was.
TEST_F(Vips, SavedPicturesAreTheConvertersOwn) {
  start_image_library();
  auto wavy = [](int x, int y, int band) { return (x * 7 + y * 13 + band * 50 + x * y / 9) % 256; };
  struct Input {
    std::string name, bytes;
  };
  const std::vector<Input> inputs = {
      {"photo.png", encode_image(Pixels{700, 300, 3, false, wavy}, ".png")},
      {"tall.png", encode_image(Pixels{90, 1000, 4, false, wavy}, ".png")},
      {"grey16.png",
       encode_image(Pixels{300, 300, 1, true, [](int x, int y, int) { return x * 200 + y; }},
                    ".png")},
      {"turned.jpg", encode_image(Pixels{600, 400, 3, false, wavy, 6}, ".jpg[Q=90]")},
      {"exact.png", encode_image(Pixels{512, 480, 3, false,
                                        [](int x, int y, int band) {
                                          return ((x / 64 + y / 60 + band) % 2) * 255;
                                        }},
                                 ".png")},
      {"picture.pic", pattern_picture(9)},
  };
  for (const Input& in : inputs) {
    const std::string path = dir.write(in.name, in.bytes);
    const ProgramResult ours = run({convert_binary(), "-q", path, dir.file("convert.pic")}, false);
    ASSERT_EQ(ours.status, 0) << in.name << ": " << ours.err;
    const std::string expected = read_file(dir.file("convert.pic"));
    ASSERT_EQ(expected.size(), picture::kPictureBytes);
    if (kVipsProgramsRun) {
      const ProgramResult copied = run({"/usr/bin/vips", "copy", path, dir.file("vips.pic")});
      ASSERT_EQ(copied.status, 0) << in.name << ": " << copied.err;
      EXPECT_TRUE(read_file(dir.file("vips.pic")) == expected) << in.name << ": vips copy";
    }
    const ProgramResult saved = python(
        "found = Vips.Foreign.find_load(sys.argv[1])\n"
        "image = GObject.Object.get_property(run(Vips.nickname_find(GObject.type_from_name(found)),"
        " filename=sys.argv[1]), 'out')\n"
        "blob = GObject.Object.get_property(run('zirnsave_buffer', **{'in': image}), 'buffer')\n"
        "sys.stdout.buffer.write(blob.get())\n",
        {path});
    ASSERT_EQ(saved.status, 0) << in.name << ": " << saved.err;
    EXPECT_TRUE(saved.out == expected) << in.name << ": the binding's zirnsave_buffer";
  }
  if (kVipsProgramsRun) {
    EXPECT_EQ(read_file(dir.file("vips.pic")), pattern_picture(9)) << "a picture round trip";
  }
}

// A save that fails (an image of five bands, which has no way to sRGB) leaves the file of
// that name as it was, and makes none where there was none.
TEST_F(Vips, AFailingSaveLeavesTheOldFileAsItWas) {
  if (!kVipsProgramsRun) GTEST_SKIP() << "the system's vips programs hang when sanitized";
  const ProgramResult made =
      run({"/usr/bin/vips", "black", dir.file("bands.v"), "40", "30", "--bands", "5"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string old = dir.write("old.pic", pattern_picture(4));
  const ProgramResult over = run({"/usr/bin/vips", "copy", dir.file("bands.v"), old});
  EXPECT_NE(over.status, 0);
  EXPECT_NE(over.err.find("zirnsave"), std::string::npos) << over.err;
  EXPECT_EQ(read_file(old), pattern_picture(4));
  const ProgramResult fresh =
      run({"/usr/bin/vips", "copy", dir.file("bands.v"), dir.file("new.pic")});
  EXPECT_NE(fresh.status, 0);
  EXPECT_FALSE(fs::exists(dir.file("new.pic")));
}

// zirn-convert with the module where its libvips looks: the same bytes and messages as
// without it, its trusted decoder never loading it and its other libvips never asked for a
// picture (it reads and writes those itself).
TEST_F(Vips, TheConverterDoesTheSameWithTheModuleLoaded) {
  std::string pcx_sized(picture::kPictureBytes, '\0');
  pcx_sized[0] = '\x0A';
  const std::string png = encode_image(
      Pixels{64, 48, 3, false, [](int x, int y, int b) { return (x * 4 + y * 5 + b * 80) % 256; }},
      ".png");
  const std::vector<Named> inputs = {{"zero.raw", std::string(picture::kPictureBytes, '\0')},
                                     {"pcx.raw", pcx_sized},
                                     {"short.pic", pattern_picture(2, 900)},
                                     {"image.pic", png},
                                     {"image.png", png}};
  for (const Named& in : inputs) {
    const std::string path = dir.write(in.name, in.bytes);
    for (const char* to : {"pic", "png", "webp"})
      for (const bool untrusted : {false, true}) {
        std::vector<std::string> argv = {convert_binary(), "--to", to, path, "-"};
        if (untrusted) argv.insert(argv.begin() + 1, "--allow-untrusted");
        const ProgramResult plain = run(argv, false);
        const ProgramResult with_module = run(argv, true);
        const std::string what =
            in.name + " to " + std::string(to) + (untrusted ? " untrusted" : "");
        EXPECT_EQ(with_module.status, plain.status) << what;
        EXPECT_TRUE(with_module.out == plain.out) << what;
        EXPECT_EQ(with_module.err, plain.err) << what;
      }
  }
}

}  // namespace
}  // namespace zirn_test
