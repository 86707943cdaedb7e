// zirn-convert.exe under wine against the Linux build's zirn-convert: the same bytes for
// the same input and options, both ways; names in any script; never an input written over;
// standard input and output as bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/support.h"
#include "tests/windows/wine.h"

namespace zirn_test {
namespace {

namespace fs = std::filesystem;

std::string exe() { return windows_build_file("windows/convert/zirn-convert.exe"); }

// The Linux converter's run, in `cwd`.
ProgramResult linux_convert(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd);
}

ProgramResult windows_convert(const WinePrefix& wine, const std::vector<std::string>& args,
                              const std::string& cwd, const std::string& input = "") {
  std::vector<std::string> argv = {exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  return wine.run(argv, cwd, input);
}

class WindowsConvert : public ::testing::Test {
 protected:
  void SetUp() override { (void)exe(); }
  WinePrefix wine_;
  TempDir dir_;
};

// Each picture and each PNG option: the Windows program's PNG is the Linux program's.
TEST_F(WindowsConvert, PicturesToPngAreTheLinuxBytes) {
  const std::vector<std::string> pictures = {
      dir_.write("pattern.pic", pattern_picture(3)),
      dir_.write("short.pic", pattern_picture(9, 40000)),
      samples_dir() + "/testcard.pic",
      samples_dir() + "/gradient.pic",
  };
  const std::vector<std::vector<std::string>> options = {
      {}, {"--scale", "3"}, {"--screen"}, {"--thumbnail", "100"}, {"--raw", "--scale", "2"}};
  int n = 0;
  for (const std::string& picture : pictures)
    for (const std::vector<std::string>& o : options) {
      SCOPED_TRACE(picture + " " + (o.empty() ? "" : o[0]));
      const std::string win = "w" + std::to_string(n) + ".png";
      const std::string lin = "l" + std::to_string(n++) + ".png";
      std::vector<std::string> args = o;
      args.push_back(picture);
      std::vector<std::string> wargs = args;
      wargs.push_back(win);
      args.push_back(lin);
      const ProgramResult w = windows_convert(wine_, wargs, dir_.path());
      const ProgramResult l = linux_convert(args, dir_.path());
      EXPECT_EQ(w.status, l.status);
      EXPECT_EQ(w.err, l.err);
      ASSERT_EQ(fs::exists(dir_.file(win)), fs::exists(dir_.file(lin)));
      EXPECT_TRUE(read_file(dir_.file(win)) == read_file(dir_.file(lin)));
    }
}

// Images the Windows Imaging Component decodes to the samples libvips does (PNG of every
// kind of 8-bit samples without a profile, GIF) give the Linux build's picture exactly,
// fitted each way: shrunk, enlarged, of the picture's own size, with alpha.
TEST_F(WindowsConvert, PngAndGifGiveTheLinuxPicture) {
  start_image_library();
  struct Case {
    std::string name;
    Pixels pixels;
    std::string suffix;
    std::vector<std::string> options;
  };
  const auto noise = [](int x, int y, int band) { return (x * 37 + y * 91 + band * 53) * 7 % 256; };
  const auto smooth = [](int x, int y, int band) {
    return static_cast<int>(127.5 + 127.5 * std::sin(x * 0.02 + y * 0.013 + band * 2.0));
  };
  const std::vector<Case> cases = {
      {"rgb.png", {1200, 700, 3, false, smooth}, ".png", {}},
      {"rgb-cover.png", {300, 200, 3, false, noise}, ".png", {"--fit", "cover"}},
      {"stretch.png",
       {100, 400, 3, false, smooth},
       ".png",
       {"--fit", "stretch", "--dither", "ordered"}},
      {"exact.png", {512, 480, 3, false, noise}, ".png", {"--dither", "none"}},
      {"alpha.png", {400, 300, 4, false, noise}, ".png", {}},
      {"grey.png", {640, 480, 1, false, smooth}, ".png", {}},
      {"grey-alpha.png", {64, 48, 2, false, noise}, ".png", {}},
      {"noise.gif", {333, 222, 3, false, noise}, ".gif", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir_.write(c.name, encode_image(c.pixels, c.suffix));
    std::vector<std::string> args = c.options;
    args.push_back(input);
    std::vector<std::string> wargs = args;
    wargs.push_back(dir_.file(c.name + ".w.pic"));
    args.push_back(dir_.file(c.name + ".l.pic"));
    const ProgramResult w = windows_convert(wine_, wargs, dir_.path());
    const ProgramResult l = linux_convert(args, dir_.path());
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    EXPECT_TRUE(read_file(dir_.file(c.name + ".w.pic")) == read_file(dir_.file(c.name + ".l.pic")));
  }
}

// The share of the picture's pixels whose colour differs.
double differing_share(const std::string& a, const std::string& b) {
  const picture::Frame fa =
      picture::decode_picture({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
  const picture::Frame fb =
      picture::decode_picture({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()});
  int differ = 0;
  for (std::size_t i = 0; i < fa.pixels.size(); ++i) differ += fa.pixels[i] != fb.pixels[i] ? 1 : 0;
  return static_cast<double>(differ) / static_cast<double>(fa.pixels.size());
}

// A JPEG's samples are its decoder's. Under wine, WIC's JPEG codec is libjpeg-turbo, as
// libvips's is: a JPEG without chroma subsampling gives the Linux build's picture exactly.
// Its 4:2:0 chroma is upsampled another way than libvips has libjpeg-turbo do it, so some
// samples differ by a level: ordered dithering, which has no memory, moves few pixels for
// it; error diffusion carries each difference on, and the picture differs in its grain
// (about 4 pixels in 10 here) while showing the same image. Windows's own JPEG codec
// differs again, as any two decoders' rounding does.
TEST_F(WindowsConvert, JpegGivesTheLinuxPictureButForChromaUpsampling) {
  start_image_library();
  const auto smooth = [](int x, int y, int band) {
    return static_cast<int>(127.5 + 127.5 * std::sin(x * 0.01 + y * 0.007 + band * 2.0));
  };
  const Pixels photo{800, 600, 3, false, smooth};
  const std::string full =
      dir_.write("full.jpg", encode_image(photo, ".jpg[Q=95,subsample-mode=off]"));
  const std::string halved =
      dir_.write("halved.jpg", encode_image(photo, ".jpg[Q=95,subsample-mode=on]"));
  const auto both = [&](const std::vector<std::string>& options, const std::string& input) {
    std::vector<std::string> w = options, l = options;
    w.insert(w.end(), {input, dir_.file("w.pic")});
    l.insert(l.end(), {input, dir_.file("l.pic")});
    EXPECT_EQ(windows_convert(wine_, w, dir_.path()).status, 0);
    EXPECT_EQ(linux_convert(l, dir_.path()).status, 0);
    return std::pair(read_file(dir_.file("w.pic")), read_file(dir_.file("l.pic")));
  };
  const auto [wf, lf] = both({}, full);
  EXPECT_TRUE(wf == lf);
  const auto [wo, lo] = both({"--dither", "ordered"}, halved);
  ASSERT_EQ(wo.size(), picture::kPictureBytes);
  EXPECT_LT(differing_share(wo, lo), 0.01);
  const auto [wd, ld] = both({}, halved);
  ASSERT_EQ(wd.size(), picture::kPictureBytes);
  RecordProperty("diffusion_differing_share", std::to_string(differing_share(wd, ld)));
  // The EXIF orientation is applied (read from the JPEG's own bytes: wine's codec keeps no
  // metadata): the same picture as the Linux build's, turned the same way. The light
  // differs in its last bits (the pixels are turned before the fit, not after the coarse
  // shrink), so it is compared without dithering, which would carry that on.
  for (const int orientation : {3, 6, 8}) {
    SCOPED_TRACE(orientation);
    const Pixels turned{300, 200, 3, false, smooth, orientation};
    const std::string input = dir_.write("turned" + std::to_string(orientation) + ".jpg",
                                         encode_image(turned, ".jpg[Q=95,subsample-mode=off]"));
    const auto [wt, lt] = both({"--dither", "none"}, input);
    EXPECT_TRUE(wt == lt);
  }
}

// Names in any script reach the files whole, both ways, and the lines name them in UTF-8.
TEST_F(WindowsConvert, NamesInAnyScript) {
  const std::string picture = pattern_picture(5);
  dir_.write("Bild ä ß 日本 😀.pic", picture);
  ProgramResult w = windows_convert(wine_, {"Bild ä ß 日本 😀.pic", "Ωmega ☃.png"}, dir_.path());
  EXPECT_EQ(w.status, 0) << w.err;
  ASSERT_EQ(linux_convert({"Bild ä ß 日本 😀.pic", "linux.png"}, dir_.path()).status, 0);
  EXPECT_TRUE(read_file(dir_.file("Ωmega ☃.png")) == read_file(dir_.file("linux.png")));
  // Back to a picture, named by -d after its input.
  dir_.mkdir("ördner");
  w = windows_convert(wine_, {"-d", "ördner", "Ωmega ☃.png"}, dir_.path());
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(read_file(dir_.file("ördner/Ωmega ☃.pic")) == picture);
  w = windows_convert(wine_, {"nirgends-ü-😀.pic", "x.png"}, dir_.path());
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "zirn-convert: nirgends-ü-😀.pic: No such file or directory\n");
}

// An output that is an input, by any name, is refused before anything is written; the
// input keeps its bytes, and no file is left beside it.
TEST_F(WindowsConvert, NeverWritesOverAnInput) {
  const std::string picture = pattern_picture(7);
  dir_.write("a.pic", picture);
  ASSERT_EQ(::link(dir_.file("a.pic").c_str(), dir_.file("hard.pic").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--to", "pic", "a.pic", "a.pic"},
       "zirn-convert: a.pic: the output a.pic is the input itself\n"},
      {{"--raw", "a.pic", "hard.pic"},
       "zirn-convert: a.pic: the output hard.pic is the input itself\n"},
      {{"--raw", "a.pic", "A.PIC"}, "zirn-convert: a.pic: the output A.PIC is the input itself\n"},
      {{"--to", "pic", "-d", ".", "hard.png", "a.pic"},
       "zirn-convert: hard.png: No such file or directory\n"
       "zirn-convert: a.pic: the output .\\a.pic is the input itself\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramResult w = windows_convert(wine_, c.args, dir_.path());
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, c.line);
    EXPECT_TRUE(read_file(dir_.file("a.pic")) == picture);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.pic", "hard.pic"}));
}

// An existing output is replaced whole, and nothing is left beside it; a folder, a
// read-only file and a missing folder are refused with the Linux build's words.
TEST_F(WindowsConvert, OutputsReplacedWholeOrRefused) {
  dir_.write("a.pic", pattern_picture(1));
  dir_.write("old.png", "old bytes");
  dir_.mkdir("folder.png");
  dir_.write("locked.png", "locked");
  ASSERT_EQ(linux_convert({"a.pic", "linux.png"}, dir_.path()).status, 0);
  ProgramResult w = windows_convert(wine_, {"a.pic", "old.png"}, dir_.path());
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(read_file(dir_.file("old.png")) == read_file(dir_.file("linux.png")));
  w = windows_convert(wine_, {"a.pic", "folder.png"}, dir_.path());
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "zirn-convert: folder.png: Is a directory\n");
  w = windows_convert(wine_, {"a.pic", "nowhere/x.png"}, dir_.path());
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "zirn-convert: nowhere/x.png: No such file or directory\n");
  ASSERT_EQ(wine_.run({"cmd", "/c", "attrib", "+r", "locked.png"}, dir_.path()).status, 0);
  w = windows_convert(wine_, {"a.pic", "locked.png"}, dir_.path());
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "zirn-convert: locked.png: Permission denied\n");
  EXPECT_EQ(read_file(dir_.file("locked.png")), "locked");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.pic", "folder.png", "linux.png", "locked.png",
                                             "old.png"}));
}

// Standard input and output carry bytes, never text: a PNG holds CR and LF bytes that a
// text stream would change.
TEST_F(WindowsConvert, StandardStreamsAreBytes) {
  const std::string input = dir_.write("a.pic", pattern_picture(11));
  ASSERT_EQ(linux_convert({"a.pic", "linux.png"}, dir_.path()).status, 0);
  const std::string png = read_file(dir_.file("linux.png"));
  ProgramResult w = windows_convert(wine_, {"a.pic", "-"}, dir_.path());
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(w.out == png);
  w = windows_convert(wine_, {"-", "from-stdin.png"}, dir_.path(), input);
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(read_file(dir_.file("from-stdin.png")) == png);
  // And from a pipe, read whole.
  w = run_program(
      {"/bin/sh", "-c", wine_.shell() + " cat a.pic | \"$0\" \"$1\" - piped.png && wineserver -w",
       WinePrefix::wine64(), exe()},
      dir_.path());
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_TRUE(read_file(dir_.file("piped.png")) == png);
}

// Images are read by zirn-convert-decoder.exe, in a process apart: one that crashes is
// that input's line and the run goes on; without it, images cannot be read, and a file of
// a picture's size is still a picture. (A decoder stands in that exits as a crash does:
// wine starts its debugger for a real fault in a program without the decoder's own
// fault handler.)
TEST_F(WindowsConvert, ImagesReadInAProcessApart) {
  const std::string alone = dir_.mkdir("alone");
  ASSERT_TRUE(run_command("cp '" + exe() + "' '" + alone + "/'"));
  dir_.write("alone/crash.c",
             "#include <windows.h>\nint main(void) { ExitProcess(0xC0000005u); }\n");
  dir_.write("alone/a.pic", pattern_picture(4));
  start_image_library();
  dir_.write("alone/b.png",
             encode_image({40, 30, 3, false, [](int x, int, int) { return x; }}, ".png"));
  const std::string program = alone + "/zirn-convert.exe";
  ProgramResult r = wine_.run({program, "--to", "png", "-d", ".", "b.png", "a.pic"}, alone);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zirn-convert: b.png: the image library could not start: zirn-convert-decoder.exe is "
            "not beside the program\n");
  EXPECT_TRUE(fs::exists(alone + "/a.png"));
  fs::remove(alone + "/a.png");
  ASSERT_TRUE(run_command("cd '" + alone +
                          "' && x86_64-w64-mingw32-gcc -o zirn-convert-decoder.exe crash.c"));
  r = wine_.run({program, "--to", "png", "-d", ".", "b.png", "a.pic"}, alone);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: b.png: the image library crashed on it: exception 0xC0000005\n");
  EXPECT_TRUE(fs::exists(alone + "/a.png"));
  EXPECT_FALSE(fs::exists(alone + "/b.png.png"));
}

// The command line is the shared parser's: the same statuses and lines as on Linux; a
// usage error's first line is the Linux build's, the usage text after it the Windows
// program's own, which names every option the Linux text does.
TEST_F(WindowsConvert, CommandLineAsOnLinux) {
  dir_.write("text.txt", std::string(100, 'x'));
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},   {"--scale", "9", "a", "b"}, {"only-one"},
      {"--version"}, {"text.txt", "out.pic"},    {"text.txt", "out.xyz"}};
  const auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    const ProgramResult w = windows_convert(wine_, args, dir_.path());
    const ProgramResult l = linux_convert(args, dir_.path());
    EXPECT_EQ(w.status, l.status);
    EXPECT_EQ(w.out, l.out);
    EXPECT_EQ(first_line(w.err), first_line(l.err));
  }
  const ProgramResult help = windows_convert(wine_, {"--help"}, dir_.path());
  const ProgramResult linux_help = linux_convert({"--help"}, dir_.path());
  EXPECT_EQ(help.status, 0);
  for (const std::string option :
       {"-d FOLDER", "--to FORMAT", "--raw", "--screen", "--scale N", "--thumbnail N", "--fit MODE",
        "--dither MODE", "--max-megapixels N", "--max-memory MIB", "--max-seconds N",
        "--allow-untrusted", "-j N", "-q ", "--help", "--version"}) {
    EXPECT_NE(linux_help.out.find("  " + option), std::string::npos) << option;
    EXPECT_NE(help.out.find("  " + option), std::string::npos) << option;
  }
  EXPECT_EQ(first_line(help.out), first_line(linux_help.out));
}

}  // namespace
}  // namespace zirn_test
