// GIMP 2.10 with zirn's file plug-in (gimp/file_zirn.cc), as a user's GIMP runs it: the
// real gimp, headless (-i) and driven by Script-Fu batch commands (-b), in a home of its
// own whose gimprc puts the build's plug-in folder on GIMP's plug-in path. What GIMP opens
// is judged by GIMP's own PNG export of it; what it exports, against zirn-convert's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

// In the sanitized build the plug-in is sanitized too (it is a program of its own); the
// libraries it runs on leak at its exit (libgimp's, GEGL's, babl's extensions, unloaded
// by then so that no report can name them), so only the leak check is left out there.
#ifdef ZIRN_SANITIZED
constexpr const char* kSanitizerOptions = " export ASAN_OPTIONS=detect_leaks=0;";
#else
constexpr const char* kSanitizerOptions = "";
#endif

// GIMP in a home of its own that finds the plug-in where the build put it; its files in
// a folder of its own too, named in the scripts relative to it.
class Gimp {
 public:
  // `with_data`: GIMP loads its data (brushes, palettes...), with the source folder's
  // zirn.gpl on its palette path; without, it starts quicker.
  explicit Gimp(bool with_data = false) : with_data_(with_data) {
    home_.write(".config/GIMP/2.10/gimprc",
                "(plug-in-path \"${gimp_plug_in_dir}/plug-ins:" ZIRN_GIMP_PLUG_INS
                "\")\n"
                "(palette-path \"${gimp_dir}/palettes:${gimp_data_dir}/palettes:" ZIRN_GIMP_SOURCE
                "\")\n");
  }
  const TempDir& files() const { return files_; }
  // Runs the Script-Fu commands, each a batch command of its own, then quits: stdout
  // and stderr together (the scripts' messages and GIMP's errors).
  std::string run(const std::vector<std::string>& commands) const {
    std::vector<std::string> argv = {"/usr/bin/timeout", "100", "gimp", "-i", "-f"};
    if (!with_data_) argv.emplace_back("-d");
    for (const std::string& c : commands) argv.insert(argv.end(), {"-b", c});
    argv.insert(argv.end(), {"-b", "(gimp-quit 0)"});
    const ProgramResult r = run_program(argv, files_.path(), home_.shell() + kSanitizerOptions);
    std::string out = r.out + r.err;
    // A sanitizer's report ends the plug-in, and the test's files are missing; said too.
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out;
    return out;
  }

 private:
  bool with_data_;
  ProgramHome home_;
  TempDir files_;
};

// Script-Fu: opens `in` as GIMP chooses its loader, says its base type (0 RGB, 1 grey,
// 2 indexed), size and colour map's length, and exports it as PNG to `png`.
std::string open_and_show(const std::string& in, const std::string& png) {
  return "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"" + in + "\" \"" + in +
         "\")))"
         " (d (car (gimp-image-get-active-drawable img))))"
         " (gimp-message (string-append \"opened " +
         in +
         ": \" (number->string (car (gimp-image-base-type img))) \" \""
         " (number->string (car (gimp-image-width img))) \"x\""
         " (number->string (car (gimp-image-height img))) \" \""
         " (number->string (car (gimp-image-get-colormap img)))))"
         " (file-png-save-defaults RUN-NONINTERACTIVE img d \"" +
         png + "\" \"" + png + "\"))";
}

// Script-Fu: opens `in` and exports it with the plug-in to `out`.
std::string open_and_export(const std::string& in, const std::string& out) {
  return "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"" + in + "\" \"" + in +
         "\")))"
         " (d (car (gimp-image-get-active-drawable img))))"
         " (file-zirn-save RUN-NONINTERACTIVE img d \"" +
         out + "\" \"" + out + "\"))";
}

// A picture of random bytes.
std::string random_picture(unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(92160, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// An image of random samples, made by libvips.
std::string random_image(int width, int height, int bands, bool sixteen, unsigned seed) {
  start_image_library();
  const int top = sixteen ? 65536 : 256;
  Pixels p{width,
           height,
           bands,
           sixteen,
           [=](int x, int y, int band) {
             std::uint32_t h =
                 static_cast<std::uint32_t>((y * width + x) * bands + band) * 2654435761U;
             h ^= seed * 40503U;
             h ^= h >> 15;
             h *= 2246822519U;
             h ^= h >> 13;
             return static_cast<int>(h % static_cast<std::uint32_t>(top));
           },
           0};
  return encode_image(p, ".png");
}

// The PNG's pixels equal the other PNG's.
void expect_same_pixels(const std::string& png, const std::string& expected) {
  const std::optional<RgbImage> got = decode_png_file(png), want = decode_png_file(expected);
  ASSERT_TRUE(got.has_value()) << png;
  ASSERT_TRUE(want.has_value()) << expected;
  ASSERT_EQ(got->width, want->width);
  ASSERT_EQ(got->height, want->height);
  ASSERT_TRUE(got->rgb == want->rgb) << png << " differs from " << expected;
}

std::string converted(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProgramResult r = run_program(argv, cwd);
  return r.status == 0 ? std::string() : r.err;
}

// A picture opens as an indexed 512 x 480 image of the eight colours, pixel for pixel
// what zirn-convert makes of it: the sample test card, a random picture, a short one.
TEST(Gimp, OpensPicturesPixelForPixel) {
  Gimp gimp;
  const std::vector<std::pair<std::string, std::string>> pictures = {
      {"testcard.pic", read_file(samples_dir() + "/testcard.pic")},
      {"random.pic", random_picture(1)},
      {"short.pic", random_picture(2).substr(0, 30000)}};
  std::vector<std::string> commands;
  for (const auto& [name, bytes] : pictures) {
    gimp.files().write(name, bytes);
    ASSERT_EQ(converted({"--raw", name, name + ".zirn.png"}, gimp.files().path()), "");
    commands.push_back(open_and_show(name, name + ".gimp.png"));
  }
  const std::string out = gimp.run(commands);
  for (const auto& [name, bytes] : pictures) {
    EXPECT_NE(out.find("opened " + name + ": 2 512x480 24"), std::string::npos) << out;
    expect_same_pixels(gimp.files().file(name + ".gimp.png"),
                       gimp.files().file(name + ".zirn.png"));
  }
}

// A picture that begins with a weak signature GIMP knows (PNM's "P6") goes to that
// format's loader when GIMP chooses, and fails there; opened as the picture type chosen
// (file-zirn-load), it is the picture.
TEST(Gimp, OpensAPictureOtherLoadersClaimWhenChosen) {
  Gimp gimp;
  std::string bytes = random_picture(13);
  bytes.replace(0, 2, "P6");
  gimp.files().write("p6.pic", bytes);
  ASSERT_EQ(converted({"--raw", "p6.pic", "p6.zirn.png"}, gimp.files().path()), "");
  const std::string out = gimp.run(
      {open_and_show("p6.pic", "p6.chosen-by-gimp.png"),
       "(let* ((img (car (file-zirn-load RUN-NONINTERACTIVE \"p6.pic\" \"p6.pic\")))"
       " (d (car (gimp-image-get-active-drawable img))))"
       " (file-png-save-defaults RUN-NONINTERACTIVE img d \"p6.gimp.png\" \"p6.gimp.png\"))"});
  EXPECT_EQ(out.find("opened p6.pic"), std::string::npos) << out;
  expect_same_pixels(gimp.files().file("p6.gimp.png"), gimp.files().file("p6.zirn.png"));
}

// An exported image is byte for byte the picture zirn-convert --dither none makes of the
// same PNG: RGB, RGB with alpha, 16-bit with and without alpha, grey; and an indexed image (a
// picture GIMP opened) exports as the picture it was.
TEST(Gimp, ExportsWhatTheConverterMakes) {
  Gimp gimp;
  const std::vector<std::pair<std::string, std::string>> images = {
      {"rgb.png", random_image(512, 480, 3, false, 1)},
      {"rgba.png", random_image(512, 480, 4, false, 2)},
      {"rgb16.png", random_image(512, 480, 3, true, 3)},
      {"rgba16.png", random_image(512, 480, 4, true, 10)},
      {"grey.png", random_image(512, 480, 1, false, 4)},
      {"picture.pic", random_picture(5)}};
  std::vector<std::string> commands;
  for (const auto& [name, bytes] : images) {
    gimp.files().write(name, bytes);
    ASSERT_EQ(converted({"--dither", "none", name, name + ".zirn.pic"}, gimp.files().path()), "");
    commands.push_back(open_and_export(name, name + ".gimp.pic"));
  }
  const std::string out = gimp.run(commands);
  for (const auto& [name, bytes] : images) {
    const std::string made = read_file(gimp.files().file(name + ".gimp.pic"));
    EXPECT_EQ(made.size(), 92160U) << name << "\n" << out;
    EXPECT_TRUE(made == read_file(gimp.files().file(name + ".zirn.pic"))) << name;
  }
  EXPECT_TRUE(read_file(gimp.files().file("picture.pic.gimp.pic")) == random_picture(5));
}

// An image of another size is refused with the reason, and nothing is written: an
// existing file of the name stays as it was.
TEST(Gimp, RefusesOtherSizes) {
  Gimp gimp;
  gimp.files().write("small.png", random_image(100, 80, 3, false, 6));
  gimp.files().write("wide.png", random_image(513, 480, 3, false, 7));
  gimp.files().write("old.pic", "old bytes");
  const std::string out =
      gimp.run({open_and_export("small.png", "small.pic"), open_and_export("wide.png", "old.pic")});
  EXPECT_NE(out.find("a picture is 512 x 480 pixels and this image is 100 x 80"), std::string::npos)
      << out;
  EXPECT_NE(out.find("a picture is 512 x 480 pixels and this image is 513 x 480"),
            std::string::npos)
      << out;
  EXPECT_FALSE(read_file(gimp.files().file("small.pic")).size() > 0);
  EXPECT_EQ(read_file(gimp.files().file("old.pic")), "old bytes");
}

// The picture is written as zirn-convert writes: a replaced file keeps its permissions,
// and what is not a regular file (a FIFO) is refused, never replaced or written into.
TEST(Gimp, WritesAsTheConverterWrites) {
  Gimp gimp;
  gimp.files().write("image.png", random_image(512, 480, 3, false, 11));
  const std::string kept = gimp.files().write("kept.pic", "old bytes");
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  const std::string fifo = gimp.files().file("fifo.pic");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = gimp.run(
      {open_and_export("image.png", "kept.pic"), open_and_export("image.png", "fifo.pic")});
  EXPECT_EQ(read_file(kept).size(), 92160U) << out;
  struct stat info {};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640U);
  EXPECT_NE(out.find("fifo.pic is not a regular file: nothing was written"), std::string::npos)
      << out;
  ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The palette lists the eight colours in the order of their numbers, and an image made
// indexed with it by GIMP's own dithering exports as the picture of those very pixels.
TEST(Gimp, PaletteMakesPictures) {
  Gimp gimp(true);
  gimp.files().write("photo.png", random_image(512, 480, 3, false, 12));
  const std::string out = gimp.run(
      {"(let* ((colours (cadr (gimp-palette-get-colors \"zirn (eight colours)\"))) (i 0))"
       " (while (< i 8) (let ((c (vector-ref colours i))) (gimp-message (string-append"
       " \"colour \" (number->string i) \" \" (number->string (car c)) \",\""
       " (number->string (cadr c)) \",\" (number->string (caddr c))))) (set! i (+ i 1))))",
       "(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE \"photo.png\" \"photo.png\")))"
       " (d (car (gimp-image-get-active-drawable img))))"
       " (gimp-image-convert-indexed img CONVERT-DITHER-FS CONVERT-PALETTE-CUSTOM 0 FALSE FALSE"
       " \"zirn (eight colours)\")"
       " (file-png-save-defaults RUN-NONINTERACTIVE img d \"dithered.png\" \"dithered.png\")"
       " (file-zirn-save RUN-NONINTERACTIVE img d \"dithered.pic\" \"dithered.pic\"))"});
  for (int n = 0; n < 8; ++n) {
    const std::uint32_t c = colour_hex(n);
    const std::string line = "colour " + std::to_string(n) + " " + std::to_string(c >> 16) + "," +
                             std::to_string((c >> 8) & 0xFF) + "," + std::to_string(c & 0xFF);
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  ASSERT_EQ(converted({"dithered.pic", "dithered.pic.png"}, gimp.files().path()), "") << out;
  expect_same_pixels(gimp.files().file("dithered.pic.png"), gimp.files().file("dithered.png"));
}

// Files of other formats named .pic open as what they are: a PNG as the PNG (even one of
// a picture's very size), an SVG that begins with a comment (which GIMP's own signature
// check misses) as the SVG. A Softimage picture, which GIMP 2.10 has no loader for, is
// refused with the reason rather than shown as a picture.
TEST(Gimp, LeavesOtherFormatsNamedPicToTheirLoaders) {
  Gimp gimp;
  const std::string png = random_image(512, 480, 3, false, 8);
  gimp.files().write("png.pic", png);
  gimp.files().write("original.png", png);
  gimp.files().write("small-png.pic", random_image(40, 30, 3, false, 9));
  gimp.files().write("comment-svg.pic",
                     "<!-- a drawing -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                     "height=\"30\"><rect width=\"40\" height=\"30\" fill=\"#00ff00\"/></svg>\n");
  std::string softimage = "\x53\x80\xF6\x34PICT";
  softimage.resize(92160, '\x11');
  gimp.files().write("softimage.pic", softimage);
  const std::string out = gimp.run({open_and_show("png.pic", "png.png"),
                                    open_and_show("small-png.pic", "small-png.png"),
                                    open_and_show("comment-svg.pic", "svg.png"),
                                    open_and_show("softimage.pic", "softimage.png")});
  EXPECT_NE(out.find("opened png.pic: 0 512x480 0"), std::string::npos) << out;
  expect_same_pixels(gimp.files().file("png.png"), gimp.files().file("original.png"));
  EXPECT_NE(out.find("opened small-png.pic: 0 40x30 0"), std::string::npos) << out;
  EXPECT_NE(out.find("opened comment-svg.pic: 0 40x30 0"), std::string::npos) << out;
  const std::optional<RgbImage> svg = decode_png_file(gimp.files().file("svg.png"));
  ASSERT_TRUE(svg.has_value());
  EXPECT_EQ(svg->at(20, 15), 0x00FF00U);
  EXPECT_NE(out.find("softimage.pic is not a raw bit-plane picture: it begins as another "
                     "image format does"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("opened softimage.pic"), std::string::npos) << out;
}

}  // namespace
}  // namespace zirn_test
