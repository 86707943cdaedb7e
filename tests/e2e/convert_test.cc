// zirn-convert as a user runs it: real files in, real files out, decoded by libpng and
// compared with the frame the viewer shows; every failure with its status, its message
// and the old target untouched.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

// Puts the converter's path before the arguments and hands the working folder and the shell prefix
// on to run_program. The result's status, out and err are what the tests compare. Most tests pass
// full paths and leave the folder empty; those that pass relative names must give it.
ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::string& shell_prefix = "") {
  std::vector<std::string> argv{convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, shell_prefix);
}

// A picture-sized string of pseudo-random bytes that depends on the seed alone, so a failing
// picture can be made again from its seed.
std::string random_picture(unsigned seed) {
  std::string s(picture::kPictureBytes, '\0');
  // The xorshift steps below can never leave a state of zero, which would make every byte 0. The +
  // 1 keeps seed 0 away from that state; the multiplication spreads neighbouring seeds far apart.
  std::uint32_t x = seed * 2654435761U + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

// Everything in the folder but the names given: what a failed run may have left.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  // A folder that cannot be opened gives an empty set, the same answer as an empty folder, so a
  // caller that needs the folder to exist must compare with names it expects there.
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Each test gets a temporary folder of its own that holds card.pic and nothing else. Tests that
// list the folder rely on this, and so do those that use card.pic without writing it.
class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    card = read_file(samples_dir() + "/testcard.pic");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a sample
    // of the wrong length.
    ASSERT_EQ(card.size(), picture::kPictureBytes);
    dir.write("card.pic", card);
  }
  std::string card;
  TempDir dir;
};

// Sixteen runs: four pictures, each with and without --screen, at scales 1 and 3. The expected
// pixel comes from frame_colour on the source bytes, not from a stored image.
TEST_F(Convert, PictureToPngIsTheViewersFramePixelForPixel) {
  struct Case {
    std::string name, bytes;
  };
  const std::vector<Case> pictures = {
      {"testcard", card},
      {"gradient", read_file(samples_dir() + "/gradient.pic")},
      {"bitorder", read_file(samples_dir() + "/bitorder.pic")},
      {"random", random_picture(1)},
  };
  for (const Case& c : pictures) {
    dir.write(c.name + ".pic", c.bytes);
    for (const bool screen : {false, true})
      for (const int scale : {1, 3}) {
        std::vector<std::string> args;
        if (screen) args.emplace_back("--screen");
        args.insert(args.end(), {"--scale", std::to_string(scale), dir.file(c.name + ".pic"),
                                 dir.file("out.png")});
        const ProgramResult r = convert(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string png = read_file(dir.file("out.png"));
        // Indexed, four bits a pixel (IHDR: bit depth at byte 24, colour type at 25).
        ASSERT_GT(png.size(), 26U);
        EXPECT_EQ(png[24], 4) << c.name;
        EXPECT_EQ(png[25], 3) << c.name;
        const std::optional<RgbImage> image = decode_png(png);
        ASSERT_TRUE(image);
        // frame_colour takes coordinates of the whole 640 x 480 frame. Without --screen the PNG
        // holds only the 512 columns of the picture, so its column 0 is the frame's column
        // kScreenLeft.
        const int left = screen ? 0 : picture::kScreenLeft;
        ASSERT_EQ(image->width, (screen ? 640 : 512) * scale);
        ASSERT_EQ(image->height, 480 * scale);
        // The integer division maps every block of scale x scale pixels back to one frame pixel:
        // at scale 3, columns 6, 7 and 8 must all show frame column left + 2. An enlargement that
        // smooths would fail here.
        for (int y = 0; y < image->height; ++y)
          for (int x = 0; x < image->width; ++x)
            ASSERT_EQ(image->at(x, y),
                      colour_hex(frame_colour(c.bytes, left + x / scale, y / scale)))
                << c.name << " screen " << screen << " scale " << scale << " at " << x << "," << y;
      }
  }
}

// Two batches, there and back, with no output format named: a raw picture becomes a PNG and an
// image becomes a raw picture by default, which is what makes the round trip work.
TEST_F(Convert, PictureToPngToPictureGivesTheSameBytesBack) {
  std::vector<std::string> names = {"testcard", "gradient", "bitorder"};
  for (const std::string& n : names)
    dir.write(n + ".pic", read_file(samples_dir() + "/" + n + ".pic"));
  for (unsigned seed = 1; seed <= 8; ++seed) {
    names.push_back("random" + std::to_string(seed));
    dir.write(names.back() + ".pic", random_picture(seed));
  }
  dir.mkdir("png");
  dir.mkdir("back");
  std::vector<std::string> args{"-d", dir.file("png")};
  for (const std::string& n : names) args.push_back(dir.file(n + ".pic"));
  ProgramResult r = convert(args);
  ASSERT_EQ(r.status, 0) << r.err;
  args = {"-d", dir.file("back")};
  for (const std::string& n : names) args.push_back(dir.file("png/" + n + ".png"));
  // The PNGs hold only colours a raw picture can hold, at its own size, so there is no colour
  // error to spread and all three dither modes must give the same bytes.
  for (const char* dither : {"diffusion", "ordered", "none"}) {
    std::vector<std::string> with = args;
    // The option goes into a copy, in front of the rest, so that each mode starts from the same
    // list and not from one that still holds the mode before.
    with.insert(with.begin(), {"--dither", dither});
    r = convert(with);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& n : names)
      ASSERT_EQ(read_file(dir.file("back/" + n + ".pic")), read_file(dir.file(n + ".pic")))
          << n << " " << dither;
  }
}

TEST_F(Convert, WithRawWrongSizesAreReadAsTheViewerReadsThemWithAWarning) {
  struct Case {
    std::size_t size;
    std::string warning;
  };
  for (const Case& c :
       {Case{1000, "1000 bytes, not 92160: the rest of the picture is blank"},
        Case{picture::kPictureBytes + 7, "92167 bytes, not 92160: the bytes past them are ignored"},
        Case{0, "0 bytes, not 92160: the rest of the picture is blank"}}) {
    // One expression makes all three inputs: the first 1000 bytes of the card, the whole card with
    // seven bytes of 0xFF after it (92160 + 7 = 92167), and an empty file.
    const std::string bytes = (card + std::string(7, '\xff')).substr(0, c.size);
    const std::string in = dir.write("odd.pic", bytes);
    ProgramResult r = convert({"--raw", in, dir.file("odd.png")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zirn-convert: " + in + ": warning: " + c.warning + "\n");
    const std::optional<RgbImage> image = decode_png_file(dir.file("odd.png"));
    ASSERT_TRUE(image);
    // The expected colours come from the same wrong-sized bytes, so this checks the blank rest and
    // the ignored tail as well as the part that is there. 64 is the frame column where the picture
    // begins.
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 512; ++x)
        ASSERT_EQ(image->at(x, y), colour_hex(frame_colour(bytes, 64 + x, y))) << c.size;
    r = convert({"-q", "--raw", in, dir.file("odd.png")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "-q: no warnings";
  }
}

// Neither input's name says what it holds, so the converter has to go by the contents: a JPEG
// named .pic must be decoded as an image, not taken for a raw picture.
TEST_F(Convert, ImagesBecomePicturesWhateverTheirNames) {
  // A 1024 x 768 photograph-like JPEG named .pic, and a transparent PNG named .dat.
  const std::string jpeg = encode_image({1024, 768, 3, false,
                                         [](int x, int y, int b) {
                                           // Red runs from 0 to 255 over the 1024 columns (1023 /
                                           // 4 = 255), green from 0 to 255 over the 768 rows (767
                                           // / 3 = 255), and blue stays at 128.
                                           return b == 0 ? x / 4 : b == 1 ? y / 3 : 128;
                                         }},
                                        ".jpg[Q=90]");
  const std::string clear = encode_image(
      {512, 480, 4, false, [](int x, int, int b) { return b < 3     ? 255
                                                          : x < 256 ? 255
                                                                    : 0; }},
      ".png");
  dir.write("photo.pic", jpeg);
  dir.write("clear.dat", clear);
  dir.mkdir("out");
  const ProgramResult r =
      convert({"-d", dir.file("out"), dir.file("photo.pic"), dir.file("clear.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The output's extension replaces the input's: clear.dat gives clear.pic. Comparing the whole
  // set also shows that nothing else was left in the folder.
  EXPECT_EQ(names_in(dir.file("out")), (std::set<std::string>{"photo.pic", "clear.pic"}));
  const std::string photo = read_file(dir.file("out/photo.pic"));
  ASSERT_EQ(photo.size(), picture::kPictureBytes);
  // 4:3 in 512 x 480: letterboxed, 48 black rows above and below the 384 of the photo.
  for (int x = 64; x < 576; ++x) {
    // Row 20 lies in the upper band, rows 0 to 47, and row 470 in the lower one, which starts at
    // 48 + 384 = 432.
    EXPECT_EQ(frame_colour(photo, x, 20), 0);
    EXPECT_EQ(frame_colour(photo, x, 470), 0);
  }
  int lit = 0;
  // Row 240 crosses the middle of the photo. Reduced to few colours, some of its pixels may well
  // come out black, so the test asks for more than 100 lit ones of 512, not for all.
  for (int x = 64; x < 576; ++x) lit += frame_colour(photo, x, 240) != 0;
  EXPECT_GT(lit, 100);
  // Transparent over black: the clear right half is black, the opaque left half white.
  const std::string transparent = read_file(dir.file("out/clear.pic"));
  // The picture's columns 10 and 500 lie on either side of the change at column 256. Colour 7 is
  // white and 0 is black.
  for (int y = 0; y < 480; y += 7) {
    EXPECT_EQ(frame_colour(transparent, 64 + 10, y), 7);
    EXPECT_EQ(frame_colour(transparent, 64 + 500, y), 0);
  }
}

// Every case in the table runs against the same old target, in a folder that holds nothing else,
// so a changed byte or a leftover temporary file shows at once. The permission cases follow apart,
// because they change modes, and the successful conversion comes last because it replaces the
// target.
TEST_F(Convert, FailuresSayWhyAndLeaveTheOldTargetAlone) {
  const std::string old_bytes = "the old target";
  dir.mkdir("out");
  const std::string target = dir.write("out/target.png", old_bytes);
  const std::string png =
      encode_image({64, 64, 3, false, [](int x, int, int) { return x * 4; }}, ".png");
  const std::string jpeg =
      encode_image({640, 480, 3, false, [](int x, int y, int) { return (x ^ y) & 0xFF; }}, ".jpg");
  std::string broken = png;
  broken[broken.size() / 2] ^= 0x55;  // inside the pixel data: its checksum no longer holds
  dir.write("broken.png", broken);
  dir.write("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  dir.mkdir("folder.pic");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string message;  // standard error starts with it
    // Shell text put before the command, empty for all cases but one. The disk full case uses it
    // to limit the size of files the converter may write, which fails a write partway without
    // filling a disk; hence its message, File too large.
    std::string prefix = "";
  };
  const std::vector<Case> cases = {
      {"missing",
       {dir.file("nope.pic"), target},
       "zirn-convert: " + dir.file("nope.pic") + ": No such file or directory\n"},
      {"a folder",
       {dir.file("folder.pic"), target},
       "zirn-convert: " + dir.file("folder.pic") + ": Is a directory\n"},
      {"not a regular file",
       {"/dev/null", target},
       "zirn-convert: /dev/null: not a regular file\n"},
      {"a damaged image",
       {dir.file("broken.png"), target},
       "zirn-convert: " + dir.file("broken.png") + ": damaged: "},
      {"truncated",
       {dir.file("cut.jpg"), target},
       "zirn-convert: " + dir.file("cut.jpg") + ": truncated: "},
      {"output folder missing",
       {dir.file("card.pic"), dir.file("none/target.png")},
       "zirn-convert: " + dir.file("none/target.png") + ": No such file or directory\n"},
      {"output folder not writable",
       {dir.file("card.pic"), "/proc/target.png"},
       "zirn-convert: /proc/target.png: "},
      {"disk full",
       {"--scale", "8", dir.file("card.pic"), target},
       "zirn-convert: " + target + ": File too large\n",
       "ulimit -f 8;"},
      {"the output is the input",
       {dir.file("card.pic"), dir.file("card.pic")},
       "zirn-convert: " + dir.file("card.pic") + ": the output " + dir.file("card.pic") +
           " is the input itself\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = convert(c.args, "", c.prefix);
    EXPECT_EQ(r.status, 1) << c.what;
    // rfind from position 0 can match only at the very start, so 0 means that the text begins with
    // the message. A message that ends in a newline is, with the count of one newline below, the
    // whole of standard error; the others leave room for a reason after them.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0U) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(read_file(target), old_bytes) << c.what;
    // names_in keeps hidden names, so a temporary file beside the target would be seen here
    // whatever it is called.
    EXPECT_EQ(names_in(dir.file("out")), std::set<std::string>{"target.png"}) << c.what;
  }
  // The last case named card.pic as both input and output: it must not have been emptied or
  // rewritten before the refusal.
  EXPECT_EQ(read_file(dir.file("card.pic")), card);
  if (::geteuid() != 0) {  // permissions do not stop the superuser
    // Without write permission on the folder no new file can be made in it, although the old
    // target itself could still be written. The refusal shows that the converter does not fall
    // back on overwriting the target in place.
    ASSERT_EQ(::chmod(dir.file("out").c_str(), 0555), 0);
    const ProgramResult r = convert({dir.file("card.pic"), target});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirn-convert: " + target + ": Permission denied\n");
    EXPECT_EQ(read_file(target), old_bytes);
    // The folder must be writable again before the conversions below. The checks since the first
    // chmod are EXPECTs, so a failure among them does not skip this line.
    ASSERT_EQ(::chmod(dir.file("out").c_str(), 0755), 0);
    dir.write("locked.pic", card);
    // Now the target can be written and only the input is unreadable, so the message has to name
    // the input.
    ASSERT_EQ(::chmod(dir.file("locked.pic").c_str(), 0), 0);
    const ProgramResult locked = convert({dir.file("locked.pic"), target});
    EXPECT_EQ(locked.err, "zirn-convert: " + dir.file("locked.pic") + ": Permission denied\n");
  }
  // A good conversion over the old target replaces it whole, with the target's mode.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const ProgramResult ok = convert({dir.file("card.pic"), target});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(decode_png_file(target));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640U);
}

TEST_F(Convert, ABatchGoesOnPastABadInput) {
  dir.write("b.pic", random_picture(3));
  dir.write("photo.jpg",
            encode_image({300, 200, 3, false, [](int, int, int) { return 200; }}, ".jpg"));
  dir.mkdir("out");
  // One worker and four must give the same status, the same single message and the same outputs.
  // The second round also writes over the outputs of the first.
  for (const char* jobs : {"1", "4"}) {
    const ProgramResult r =
        convert({"-j", jobs, "-d", dir.file("out"), dir.file("card.pic"), dir.file("missing.pic"),
                 dir.file("b.pic"), dir.file("photo.jpg")});
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.err, "zirn-convert: " + dir.file("missing.pic") + ": No such file or directory\n");
    // The missing input, second of four, leaves no file, and those after it are still converted:
    // the raw pictures to PNG, the JPEG to a raw picture.
    EXPECT_EQ(names_in(dir.file("out")), (std::set<std::string>{"card.png", "b.png", "photo.pic"}));
  }
  // Two inputs that would write one output: the second is refused, not lost silently.
  dir.mkdir("other");
  dir.write("other/card.pic", random_picture(4));
  const ProgramResult twice =
      convert({"-j", "1", "-d", dir.file("out"), dir.file("card.pic"), dir.file("other/card.pic")});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "zirn-convert: " + dir.file("other/card.pic") + ": " + dir.file("out") +
                           "/card.png is already the output of " + dir.file("card.pic") + "\n");
  const ProgramResult all =
      convert({"-d", dir.file("out"), dir.file("card.pic"), dir.file("b.pic")});
  EXPECT_EQ(all.status, 0) << all.err;
}

TEST_F(Convert, AnInterruptedBatchLeavesNoTemporaryFiles) {
  dir.mkdir("out");
  // Two hundred pictures enlarged eight times on two workers are work enough for the signal to
  // arrive well before the end.
  std::vector<std::string> argv{convert_binary(), "-j", "2", "--scale", "8", "-d", dir.file("out")};
  for (unsigned i = 0; i < 200; ++i)
    argv.push_back(dir.write("p" + std::to_string(i) + ".pic", random_picture(20 + i)));
  PtyProcess p(argv, {.cwd = dir.path()});
  // Interrupted once the first outputs are in, with others being written.
  ASSERT_TRUE(eventually([&] { return names_in(dir.file("out")).size() >= 3; }));
  p.signal(SIGINT);
  // 128 plus the signal's number is how a shell reports a program ended by a signal: 130 for
  // SIGINT.
  EXPECT_EQ(p.wait_exit(kPatience), 128 + SIGINT);
  const std::set<std::string> left = names_in(dir.file("out"));
  // Had all 200 outputs been there, the batch would have finished before the signal and the checks
  // below would prove nothing about an interruption.
  EXPECT_LT(left.size(), 200U) << "interrupted before the end";
  for (const std::string& name : left) {
    // A leading dot marks the converter's temporary files; the outputs here are all named p and a
    // number.
    EXPECT_NE(name[0], '.') << name << ": a temporary file left behind";
    EXPECT_TRUE(decode_png_file(dir.file("out/" + name))) << name << " is whole";
  }
}

TEST_F(Convert, UsageHelpAndVersion) {
  const ProgramResult help = convert({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: zirn-convert [OPTIONS] INPUT OUTPUT\n", 0), 0U);
  for (const char* option : {"-d FOLDER", "--screen", "--scale N", "--fit MODE", "--dither MODE",
                             "-j N", "-q", "--version", "Exit status"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const ProgramResult version = convert({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zirn-convert ", 0), 0U);
  // A command line that must be refused and the first line it must print. In the last one the name
  // holds an escape character, which the message shows as ^[ so that a file name cannot send
  // commands to the terminal.
  struct Bad {
    std::vector<std::string> args;
    std::string first_line;
  };
  for (const Bad& b :
       {Bad{{}, "zirn-convert: an input and an output are needed"},
        Bad{{"--scale", "9", "a", "b"}, "zirn-convert: --scale takes a whole number from 1 to 8"},
        Bad{{"--frobnicate", "a", "b"}, "zirn-convert: unknown option '--frobnicate'"},
        Bad{{"--thumbnail", "64", "card.pic", "t.webp"},
            "zirn-convert: --thumbnail makes a PNG, not t.webp"},
        Bad{{"--thumbnail", "64", "--scale", "1", "card.pic", "t.png"},
            "zirn-convert: --thumbnail and --scale each choose the size: give one"},
        Bad{{"--screen", "card.pic", "s.pic"},
            "zirn-convert: --screen makes an image, and s.pic is a raw picture"},
        Bad{{"--scale", "2", "--to", "pic", "-d", ".", "card.pic"},
            "zirn-convert: --scale makes an image, and --to pic is a raw picture"},
        Bad{{"card.pic", "c\x1b[2Jard.xyz"},
            "zirn-convert: c^[[2Jard.xyz: not a format zirn-convert writes (.pic, a raw picture; "
            ".png, .webp, .tif, .gif, .jpg, .jxl, .heic, .avif, .jp2, .hdr, .ppm, .bmp)"}}) {
    const ProgramResult r = convert(b.args, dir.path());
    // 2 is for a command line that makes no sense, apart from the 1 of a conversion that failed.
    EXPECT_EQ(r.status, 2) << b.first_line;
    EXPECT_EQ(r.out, "");
    // The help text printed by --help on standard output follows the error here on standard error,
    // so both must stay the same text.
    EXPECT_EQ(r.err, b.first_line + "\n" + help.out);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"card.pic"}) << "nothing written";
}

// --screen, --scale and --thumbnail shape an image: in a batch without --to, and on
// standard output, an image input then becomes that image as a PNG, never a raw picture
// that silently lacks them.
TEST_F(Convert, ShapedOutputsOfImagesArePngs) {
  dir.write("photo.jpg",
            encode_image({300, 200, 3, false, [](int x, int, int) { return x; }}, ".jpg"));
  dir.mkdir("out");
  const ProgramResult r =
      convert({"--screen", "--scale", "2", "-d", "out", "photo.jpg", "card.pic"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(dir.file("out")), (std::set<std::string>{"card.png", "photo.png"}));
  for (const char* name : {"out/card.png", "out/photo.png"}) {
    const std::optional<RgbImage> png = decode_png_file(dir.file(name));
    ASSERT_TRUE(png) << name;
    // The whole frame at scale 2: 640 x 2 = 1280 and 480 x 2 = 960, for the photo as for the raw
    // picture.
    EXPECT_EQ(png->width, 1280) << name;
    EXPECT_EQ(png->height, 960) << name;
  }
  // The output - is standard output, so the PNG itself arrives in piped.out and is decoded from
  // there.
  const ProgramResult piped = convert({"--thumbnail", "64", "photo.jpg", "-"}, dir.path());
  ASSERT_EQ(piped.status, 0) << piped.err;
  const std::optional<RgbImage> thumb = decode_png(piped.out);
  ASSERT_TRUE(thumb);
  // The photo is 300 x 200, so its longer side, the width, is the one brought to 64.
  EXPECT_EQ(thumb->width, 64);
}

TEST_F(Convert, ProgressOnATerminalOnlyAndClearedAtTheEnd) {
  dir.mkdir("out");
  std::vector<std::string> argv{convert_binary(), "-d", dir.file("out")};
  for (unsigned i = 0; i < 6; ++i)
    argv.push_back(dir.write("p" + std::to_string(i) + ".pic", random_picture(10 + i)));
  // A pseudo-terminal makes the converter believe it writes to a terminal, without which it shows
  // no progress.
  PtyProcess p(argv, {.cwd = dir.path()});
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  const std::string shown = p.output();
  EXPECT_NE(shown.find("6/6 files"), std::string::npos) << shown;
  // The four bytes are a carriage return and the sequence that erases to the end of the line, so
  // the prompt that follows starts on a clean line. The size is tested first because substr with a
  // start past the end would throw.
  EXPECT_TRUE(shown.size() >= 4 && shown.substr(shown.size() - 4) == "\r\x1b[K") << "cleared";
  // The same batch with standard error on a file: nothing but the outputs.
  const ProgramResult quiet = run_program(argv);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // One input on a terminal: no progress either.
  PtyProcess one({convert_binary(), dir.file("p0.pic"), dir.file("one.png")}, {.cwd = dir.path()});
  EXPECT_EQ(one.wait_exit(kPatience), 0);
  EXPECT_EQ(one.output(), "");
}

}  // namespace
}  // namespace zirn_test
