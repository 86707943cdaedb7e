// zirn-convert never loses a file: the run is planned before anything is written, inputs
// are what the image library or their size says they are, outputs that are inputs or not
// regular files are refused, and every refusal leaves every file as it was. Run as a user
// runs it, on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imaging/light.h"
#include "picture/format.h"
#include "picture/png.h"
#include "tests/support/child.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

// The converter with a home of its own: with --allow-untrusted it reaches ImageMagick,
// which reads its settings from there.
ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::string& shell_prefix = "") {
  static const ProgramHome home;
  std::vector<std::string> argv{convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, home.shell() + shell_prefix);
}

// The same, with the program's peak memory measured.
ProgramResult convert_measured(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv{convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, "", true);
}

// A photograph-like image: smooth gradients in every colour.
Pixels photo(int w, int h) {
  return {w, h, 3, false, [w, h](int x, int y, int b) {
            return b == 0 ? x * 255 / w : b == 1 ? y * 255 / h : (x + y) % 256;
          }};
}

// Every file of a folder and its bytes: what a refused run must leave as it was.
std::map<std::string, std::string> contents(const TempDir& dir,
                                            const std::vector<std::string>& names) {
  std::map<std::string, std::string> c;
  for (const std::string& n : names) c[n] = read_file(dir.file(n));
  return c;
}

// Images in formats only ImageMagick reads, or that the library reads by a short
// signature, written here byte by byte as those formats lay them out.
std::string ppm(int w, int h, bool grey) {
  std::string s =
      (grey ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < (grey ? 1 : 3); ++c) s += static_cast<char>(x < w / 2 ? 255 : 0);
  return s;
}
std::string tga(int w, int h) {
  // Uncompressed true colour (type 2), 24 bits, rows from the top (descriptor bit 5).
  std::string s(18, '\0');
  s[2] = 2;
  s[12] = static_cast<char>(w & 0xFF);
  s[13] = static_cast<char>(w >> 8);
  s[14] = static_cast<char>(h & 0xFF);
  s[15] = static_cast<char>(h >> 8);
  s[16] = 24;
  s[17] = 0x20;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) s += static_cast<char>(x < w / 2 ? 255 : 0);  // B G R
  return s;
}

class ConvertFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    card = read_file(samples_dir() + "/testcard.pic");
    ASSERT_EQ(card.size(), picture::kPictureBytes);
  }
  std::string card;
  TempDir dir;
};

TEST_F(ConvertFiles, ABatchNeverWritesOverItsOwnInputs) {
  // A photo and a picture of the same stem: each one's output is the other.
  dir.write("a.png", encode_image(photo(300, 200), ".png"));
  dir.write("a.pic", card);
  const auto before = contents(dir, {"a.png", "a.pic"});
  for (const char* jobs : {"1", "4"}) {
    const ProgramResult r = convert({"-j", jobs, "-d", ".", "a.pic", "a.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "zirn-convert: a.pic: the output ./a.png is an input of this run\n"
              "zirn-convert: a.png: the output ./a.pic is an input of this run\n");
    EXPECT_EQ(contents(dir, {"a.png", "a.pic"}), before);
  }
  // A hard link to an input is the input, whatever its name.
  ASSERT_EQ(::link(dir.file("a.pic").c_str(), dir.file("same.png").c_str()), 0);
  const ProgramResult linked = convert({dir.file("a.pic"), dir.file("same.png")});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "zirn-convert: " + dir.file("a.pic") + ": the output " +
                            dir.file("same.png") + " is the input itself\n");
  EXPECT_EQ(read_file(dir.file("a.pic")), card);
}

TEST_F(ConvertFiles, TheFirstOfTwoInputsWithOneStemKeepsTheOutputEveryTime) {
  dir.write("in/a.jpg", encode_image(photo(300, 200), ".jpg"));
  dir.write("in/a.png", "a PNG that is none");  // fails on its own, later
  dir.mkdir("out");
  for (int run = 0; run < 5; ++run) {
    const ProgramResult r = convert({"-d", "out", "in/a.jpg", "in/a.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirn-convert: in/a.png: not an image and not a picture (18 bytes)\n");
    EXPECT_EQ(read_file(dir.file("out/a.pic")).size(), picture::kPictureBytes);
  }
  // Both images: the second is refused, naming the first.
  dir.write("in/a.png", encode_image(photo(64, 64), ".png"));
  const ProgramResult r = convert({"-d", "out", "in/a.jpg", "in/a.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: in/a.png: out/a.pic is already the output of in/a.jpg\n");
}

TEST_F(ConvertFiles, OutputsThatAreNotRegularFilesAreNeverReplaced) {
  dir.write("card.pic", card);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  dir.mkdir("folder.png");
  struct Case {
    std::string output, message;
  };
  for (const Case& c : {Case{"fifo", "not a regular file"}, Case{"folder.png", "Is a directory"},
                        Case{"missing/out.png", "No such file or directory"}}) {
    const ProgramResult r = convert({"card.pic", c.output}, dir.path());
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(r.err, "zirn-convert: " + c.output + ": " + c.message + "\n");
  }
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
  EXPECT_EQ(contents(dir, {"card.pic"}).at("card.pic"), card);
}

TEST_F(ConvertFiles, ASymbolicLinkStaysAndTheFileItPointsToIsReplaced) {
  dir.write("card.pic", card);
  dir.write("real/old.png", "old");
  ASSERT_EQ(::symlink("real/old.png", dir.file("link.png").c_str()), 0);
  ASSERT_EQ(::symlink("real/new.png", dir.file("dangling.png").c_str()), 0);
  for (const char* link : {"link.png", "dangling.png"}) {
    const ProgramResult r = convert({"card.pic", link}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
  }
  EXPECT_TRUE(decode_png_file(dir.file("real/old.png")));
  EXPECT_TRUE(decode_png_file(dir.file("real/new.png")));
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("real")))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file left";
  // A name as long as the folder takes still gets its temporary file.
  const std::string longest(255, 'n');
  const ProgramResult r = convert({"card.pic", longest}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file(longest)), card);
}

TEST_F(ConvertFiles, StandardInputAndOutput) {
  dir.write("card.pic", card);
  const std::string png = encode_image(photo(120, 90), ".png");
  dir.write("photo.png", png);
  // A picture through a pipe, out as a PNG on a pipe.
  ProgramResult r = convert({"-", "-"}, dir.path(), "cat card.pic |");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::optional<RgbImage> image = decode_png(r.out);
  ASSERT_TRUE(image);
  for (int y = 0; y < 480; y += 5)
    for (int x = 0; x < 512; x += 5)
      ASSERT_EQ(image->at(x, y), colour_hex(frame_colour(card, 64 + x, y))) << x << "," << y;
  // An image from a redirected file, out as the raw picture; the same as from its name.
  r = convert({"-", "-"}, dir.path(), "exec <photo.png;");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), picture::kPictureBytes);
  ASSERT_EQ(convert({"photo.png", "named.pic"}, dir.path()).status, 0);
  EXPECT_EQ(r.out, read_file(dir.file("named.pic")));
  // --to chooses standard output's format.
  r = convert({"--to", "pic", "card.pic", "-"}, dir.path());
  EXPECT_EQ(r.out, card);
  // Standard output that is a pipe, named as a file, is no regular file to replace.
  r = run_program({"/bin/sh", "-c", convert_binary() + " card.pic /dev/stdout | cat"}, dir.path());
  EXPECT_EQ(r.err, "zirn-convert: /dev/stdout: not a regular file\n");
  // Usage errors: standard input in a batch, an empty output name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", ".", "-"}, std::vector<std::string>{"card.pic", ""}})
    EXPECT_EQ(convert(args, dir.path()).status, 2);
}

TEST_F(ConvertFiles, StandardOutputWhoseReaderIsGoneIsABrokenPipe) {
  // `zirn-convert card.pic - | head -c 0`: the write fails and says so, status 1, rather
  // than the run dying silently of SIGPIPE (status 141), whatever the run was started with.
  dir.write("card.pic", card);
  const ProgramHome home;
  const TempDir capture;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int err = ::open(capture.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(ends[1], 1) != 1 || ::dup2(err, 2) != 2) ::_exit(126);
    exec_child({convert_binary(), "card.pic", "-"}, dir.path(), home.environment());
  }
  ::close(ends[0]);  // nobody reads: every write to the pipe fails
  ::close(ends[1]);
  ASSERT_GT(pid, 0);
  int w = 0;
  ASSERT_EQ(::waitpid(pid, &w, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(w)) << "ended by signal " << WTERMSIG(w);
  EXPECT_EQ(decode_status(w), 1);
  EXPECT_EQ(read_file(capture.file("err")), "zirn-convert: -: Broken pipe\n");
}

TEST_F(ConvertFiles, WhatIsNeitherAnImageNorAPictureIsRefused) {
  const std::string tiff = encode_image(photo(200, 150), ".tif");
  const std::string jpeg = encode_image(photo(400, 300), ".jpg");
  std::string damaged_jpeg = jpeg;
  damaged_jpeg.replace(jpeg.size() / 2, 2, "\xFF\xD3");  // a restart marker that has no place
  const std::string drawing =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">"
      "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>\n";
  struct Case {
    std::string name, bytes, message;
  };
  const std::vector<Case> cases = {
      {"empty.pic", "", "not an image and not a picture (0 bytes)"},
      {"notes.txt", "a text, not a picture\n", "not an image and not a picture (22 bytes)"},
      {"archive.zip", std::string("PK\x03\x04", 4) + std::string(200, 'z'),
       "not an image and not a picture (204 bytes)"},
      {"half.tif", tiff.substr(0, tiff.size() / 2), "truncated: "},
      {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "truncated: "},
      {"damaged.jpg", damaged_jpeg, "damaged: Corrupt JPEG data"},
      {"half.svg", drawing.substr(0, drawing.size() / 2), "truncated: "},
      {"damaged.svg", drawing + "and more\n", "damaged: "},
      {"short.pic", card.substr(0, 92159), "not an image and not a picture (92159 bytes)"},
  };
  dir.write("target.pic", "the old target");
  for (const Case& c : cases) {
    dir.write(c.name, c.bytes);
    const ProgramResult r = convert({c.name, "target.pic"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string start = "zirn-convert: " + c.name + ": " + c.message;
    EXPECT_EQ(r.err.substr(0, start.size()), start) << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(dir.file("target.pic")), "the old target") << c.name;
    EXPECT_EQ(read_file(dir.file(c.name)), c.bytes);
  }
  // --raw takes any of them as the viewer would.
  const ProgramResult raw = convert({"-q", "--raw", "notes.txt", "target.png"}, dir.path());
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_TRUE(decode_png_file(dir.file("target.png")));
}

TEST_F(ConvertFiles, ImagesTheLibraryReadsWithoutAListOfOurs) {
  // PPM, PGM and TGA: left half white, right half black, 256 x 240. TGA only through
  // ImageMagick, which untrusted files never reach unless the user allows it.
  for (const auto& [name, bytes] :
       std::map<std::string, std::string>{{"a.ppm", ppm(256, 240, false)},
                                          {"a.pgm", ppm(256, 240, true)},
                                          {"a.tga", tga(256, 240)}}) {
    dir.write(name, bytes);
    const bool untrusted = name == "a.tga";
    if (untrusted) {
      const ProgramResult refused = convert({name, "out.pic"}, dir.path());
      EXPECT_EQ(refused.err, "zirn-convert: a.tga: a TGA file, read only with --allow-untrusted\n");
    }
    const ProgramResult r = convert(
        {untrusted ? "--allow-untrusted" : "-q", "--dither", "none", name, "out.pic"}, dir.path());
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const std::string out = read_file(dir.file("out.pic"));
    EXPECT_EQ(frame_colour(out, 64 + 100, 240), 7) << name;
    EXPECT_EQ(frame_colour(out, 64 + 400, 240), 0) << name;
  }
  // A picture-sized file that starts like an image and is none is still a picture.
  std::string p6 = card;
  p6.replace(0, 3, "P6\n");
  dir.write("p6.pic", p6);
  const ProgramResult r = convert({"p6.pic", "p6.png"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "zirn-convert: p6.pic: warning: starts like an image but is not one; read as "
            "a raw picture\n");
}

TEST_F(ConvertFiles, TheOutputsNameSaysWhatToWrite) {
  dir.write("card.pic", card);
  dir.write("photo.jpg", encode_image(photo(640, 480), ".jpg"));
  // The picture of each input, as the library decodes each format.
  struct Case {
    std::string output;
    std::string starts;  // the format's signature
    bool exact;          // decodes to the picture pixel for pixel (JPEG cannot)
  };
  const std::vector<Case> cases = {
      {"o.png", "\x89PNG", true},       {"o.webp", "RIFF", true},
      {"o.tif", "II*", true},           {"o.gif", "GIF8", true},
      {"o.jpg", "\xFF\xD8\xFF", false}, {"o.pic", std::string(), true},
      {"noext", std::string(), true},
  };
  start_image_library();
  for (const std::string& input : {std::string("card.pic"), std::string("photo.jpg")}) {
    ASSERT_EQ(convert({input, "picture.pic"}, dir.path()).status, 0);
    const std::string picture = read_file(dir.file("picture.pic"));
    for (const Case& c : cases) {
      const ProgramResult r = convert({input, c.output}, dir.path());
      ASSERT_EQ(r.status, 0) << input << " -> " << c.output << ": " << r.err;
      const std::string bytes = read_file(dir.file(c.output));
      if (c.starts.empty()) {
        EXPECT_EQ(bytes, picture) << input << " -> " << c.output << ": the raw picture";
        continue;
      }
      EXPECT_EQ(bytes.substr(0, c.starts.size()), c.starts) << c.output;
      const std::optional<RgbImage> image = decode_image(bytes);
      ASSERT_TRUE(image) << c.output;
      ASSERT_EQ(image->width, 512);
      int wrong = 0;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 512; ++x)
          wrong += image->at(x, y) != colour_hex(frame_colour(picture, 64 + x, y));
      if (c.exact) {
        EXPECT_EQ(wrong, 0) << input << " -> " << c.output;
      }
    }
  }
  // In a batch --to chooses one format for all.
  dir.mkdir("out");
  const ProgramResult r =
      convert({"--to", "webp", "-d", "out", "card.pic", "photo.jpg"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out/card.webp")).substr(0, 4), "RIFF");
  EXPECT_EQ(read_file(dir.file("out/photo.webp")).substr(0, 4), "RIFF");
  EXPECT_EQ(convert({"--to", "nonesuch", "card.pic", "x"}, dir.path()).status, 2);
}

// One rule for an output's name and for --to: a suffix the converter writes gets that
// format, and any other is refused with one line before anything is read or written; never
// the raw picture under an image format's name.
TEST_F(ConvertFiles, ANameNeverGetsBytesThatAreNotItsFormat) {
  dir.write("card.pic", card);
  dir.mkdir("out");
  const std::string refusal = ": not a format zirn-convert writes (.pic, a raw picture; .png, ";
  for (const std::string suffix :
       {"pfm", "pgm", "pbm", "dz", "szi", "v", "vips", "mat", "csv", "fits", "raw", "dat", "txt",
        "svg", "pdf", "exr", "tga", "xyz"}) {
    const std::string name = "o." + suffix;
    const ProgramResult named = convert({"card.pic", name}, dir.path());
    const ProgramResult to = convert({"--to", suffix, "card.pic", "-"}, dir.path());
    const ProgramResult batch = convert({"--to", suffix, "-d", "out", "card.pic"}, dir.path());
    for (const auto& [r, line] : {std::pair{&named, "zirn-convert: " + name + refusal},
                                  std::pair{&to, "zirn-convert: --to " + suffix + refusal},
                                  std::pair{&batch, "zirn-convert: --to " + suffix + refusal}}) {
      EXPECT_EQ(r->status, 2) << name;
      EXPECT_EQ(r->err.rfind(line, 0), 0U) << name << ": " << r->err;
      EXPECT_EQ(r->out, "") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << name;
    // A file already there under such a name is left as it was, byte for byte.
    const std::string old_bytes = "the user's own " + suffix + " file\n";
    dir.write("old." + suffix, old_bytes);
    EXPECT_EQ(convert({"card.pic", "old." + suffix}, dir.path()).status, 2) << name;
    EXPECT_EQ(read_file(dir.file("old." + suffix)), old_bytes) << name;
    EXPECT_EQ(read_file(dir.file("card.pic")), card) << name;
  }
  struct Written {
    std::string suffix;
    std::size_t at;      // where its signature stands
    std::string starts;  // the signature
  };
  for (const Written& c : {Written{"avif", 4, "ftypavif"}, Written{"AVIF", 4, "ftypavif"},
                           Written{"ppm", 0, "P6"}, Written{"pnm", 0, "P6"}}) {
    const std::string name = "o." + c.suffix;
    const ProgramResult named = convert({"card.pic", name}, dir.path());
    const ProgramResult to = convert({"--to", c.suffix, "card.pic", "-"}, dir.path());
    const ProgramResult batch = convert({"--to", c.suffix, "-d", "out", "card.pic"}, dir.path());
    ASSERT_EQ(named.status, 0) << name << ": " << named.err;
    const std::string bytes = read_file(dir.file(name));
    EXPECT_EQ(bytes.substr(c.at, c.starts.size()), c.starts) << name;
    // The same format on standard output and in a folder (the bytes may hold the time).
    ASSERT_EQ(to.status, 0) << name << ": " << to.err;
    EXPECT_EQ(to.out.substr(c.at, c.starts.size()), c.starts) << name;
    ASSERT_EQ(batch.status, 0) << name << ": " << batch.err;
    std::string lower = c.suffix;  // --to's suffix names -d's outputs in lower case
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string in_folder = dir.file("out/card." + lower);
    EXPECT_EQ(read_file(in_folder).substr(c.at, c.starts.size()), c.starts) << name;
    std::filesystem::remove(in_folder);
  }
}

// Every suffix the manual lists is written in its format, read back by a decoder of its
// own: ImageMagick (its coders are libpng, libwebp, libtiff, libjpeg-turbo, libheif,
// OpenJPEG and its own BMP, PNM and Radiance readers), and for JPEG XL, which Debian's
// ImageMagick does not read, libjxl through libvips. The lossless formats give the picture
// back pixel for pixel, the others (JPEG, HEIF, AVIF) nearly.
TEST_F(ConvertFiles, EveryFormatWrittenIsReadBackAsThePicture) {
  dir.write("card.pic", card);
  const ProgramHome home;  // ImageMagick reads its policy and settings there
  start_image_library();
  struct Written {
    std::string suffix;
    bool exact;
  };
  const std::vector<Written> formats = {
      {"png", true},   {"webp", true},  {"tif", true}, {"tiff", true},  {"gif", true},
      {"jpg", false},  {"jpeg", false}, {"jxl", true}, {"heic", false}, {"heif", false},
      {"avif", false}, {"jp2", true},   {"j2k", true}, {"hdr", true},   {"ppm", true},
      {"pnm", true},   {"bmp", true},
  };
  for (const Written& f : formats) {
    const std::string name = "o." + f.suffix;
    const ProgramResult r = convert({"card.pic", name}, dir.path());
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    std::string rgb;
    if (f.suffix == "jxl") {
      const std::optional<RgbImage> image = decode_image(read_file(dir.file(name)));
      ASSERT_TRUE(image) << name;
      ASSERT_EQ(image->width, 512) << name;
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
          for (const int shift : {16, 8, 0})
            rgb += static_cast<char>((image->at(x, y) >> shift) & 0xFF);
    } else {
      ASSERT_TRUE(home.run("convert " + dir.file(name) + " -depth 8 rgb:" + dir.file("o.rgb")))
          << name;
      rgb = read_file(dir.file("o.rgb"));
    }
    ASSERT_EQ(rgb.size(), std::size_t{512 * 480 * 3}) << name;
    long wrong = 0, difference = 0;
    std::size_t at = 0;  // the next sample, row by row
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 512; ++x) {
        const std::uint32_t want = colour_hex(frame_colour(card, 64 + x, y));
        for (int band = 0; band < 3; ++band) {
          const int got = static_cast<unsigned char>(rgb[at++]);
          const int d = std::abs(got - static_cast<int>((want >> (16 - 8 * band)) & 0xFF));
          wrong += d > 1;  // Radiance's shared exponent rounds by one
          difference += d;
        }
      }
    if (f.exact) {
      EXPECT_EQ(wrong, 0) << name;
    } else {
      EXPECT_LT(difference, 4L * 512 * 480 * 3) << name << ": on average within 4 a sample";
    }
  }
}

TEST_F(ConvertFiles, HugeImagesAreRefusedBeforeDecodingAndBigPhotosStaySmall) {
  // A PNG that declares 20000 x 20000 pixels and holds almost nothing.
  const std::string small = encode_image(photo(16, 16), ".png");
  std::string huge = small;
  for (std::size_t i = 0; i < 2; ++i)  // IHDR's width and height, big-endian, at bytes 16 and 20
    huge.replace(16 + 4 * i, 4, std::string("\x00\x00\x4E\x20", 4));
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);  // type, data
  for (std::size_t i = 0; i < 4; ++i)
    huge[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  dir.write("huge.png", huge);
  dir.write("target.pic", "the old target");
  ProgramResult r = convert_measured({"huge.png", "target.pic"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: huge.png: too large (20000 × 20000)\n");
  EXPECT_EQ(read_file(dir.file("target.pic")), "the old target");
#ifndef ZIRN_SANITIZED  // the sanitizers' own memory would be measured too
  EXPECT_LT(r.max_rss_kb, 64 * 1024);
  // A 24-megapixel photo: shrunk while it loads, within 200 MiB.
  dir.write("big.jpg", encode_image(photo(6000, 4000), ".jpg"));
  r = convert_measured({"big.jpg", "big.pic"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(r.max_rss_kb, 0);
  EXPECT_LT(r.max_rss_kb, 200 * 1024);
  // A cover fit of a long thin image works out only the part that shows.
  dir.write("thin.png", encode_image(photo(1, 4000), ".png"));
  r = convert_measured({"--fit", "cover", "thin.png", "thin.pic"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.max_rss_kb, 200 * 1024);
#endif
}

// `image` (encoded) in the numbers of the library's Display P3 profile, that profile
// embedded, encoded as `suffix` at `depth` bits a sample; empty when the library has no
// such profile.
std::string in_display_p3(const std::string& image, int depth, const std::string& suffix) {
  start_image_library();
  VipsImage* in = vips_image_new_from_buffer(image.data(), image.size(), "", nullptr);
  if (in == nullptr) return {};
  VipsImage* p3 = nullptr;
  const int failed = vips_icc_transform(in, &p3, "p3", "input_profile", "srgb", "depth", depth,
                                        "embedded", FALSE, nullptr);
  g_object_unref(in);
  if (failed != 0) {
    vips_error_clear();
    return {};
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  const int saved = vips_image_write_to_buffer(p3, suffix.c_str(), &buffer, &length, nullptr);
  g_object_unref(p3);
  if (saved != 0) return {};
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

TEST(ImageLibraryWidening, EveryEightBitSampleWidensAsTheLibraryWidensIt) {
  // An 8-bit image read as it is must give the light it gives widened to 16 bits by the
  // library (vips_colourspace to RGB16, as the converter widens): widen_to_16 is checked
  // against the library itself for all 256 values, not against a reference built with it.
  start_image_library();
  std::vector<std::uint8_t> ramp(256 * 3);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i / 3);
  VipsImage* in =
      vips_image_new_from_memory(ramp.data(), ramp.size(), 256, 1, 3, VIPS_FORMAT_UCHAR);
  ASSERT_NE(in, nullptr);
  in->Type = VIPS_INTERPRETATION_sRGB;
  VipsImage* wide = nullptr;
  const int failed = vips_colourspace(in, &wide, VIPS_INTERPRETATION_RGB16, nullptr);
  g_object_unref(in);
  ASSERT_EQ(failed, 0) << vips_error_buffer();
  std::size_t length = 0;
  void* memory = vips_image_write_to_memory(wide, &length);
  g_object_unref(wide);
  ASSERT_NE(memory, nullptr);
  ASSERT_EQ(length, 256 * 3 * sizeof(std::uint16_t));
  const auto* samples = static_cast<const std::uint16_t*>(memory);
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(imaging::widen_to_16(static_cast<std::uint8_t>(v)), samples[v * 3 + c]) << v;
  g_free(memory);
  EXPECT_EQ(imaging::widen_to_16(51), 13311);  // not 51 * 257 = 13107
}

TEST_F(ConvertFiles, AnImageAloneComesOutAsInABatch) {
  // Alone, an input has every thread of the run, and its profile or widening to 16 bits
  // is worked beside its decode; in a batch, one thread each. The bytes are the same,
  // and so is a failure's message.
  Pixels clear = photo(1600, 1200);
  clear.bands = 4;
  clear.sixteen = true;
  clear.value = [](int x, int y, int b) { return b == 3 ? (x * 7 + y) % 65536 : x * 41 + y * 13; };
  Pixels grey = photo(1100, 700);
  grey.bands = 1;
  grey.sixteen = true;
  grey.value = [](int x, int y, int) { return (x * 59 + y * 31) % 65536; };
  const std::string p3_jpeg = in_display_p3(encode_image(photo(2000, 1500), ".png"), 8, ".jpg");
  if (p3_jpeg.empty()) GTEST_SKIP() << "this libvips has no Display P3 profile";
  const std::map<std::string, std::string> inputs = {
      {"p3.jpg", p3_jpeg},
      {"p3-clear.png", in_display_p3(encode_image(clear, ".png"), 16, ".png")},
      {"grey16.png", encode_image(grey, ".png")},
      {"cut.jpg", p3_jpeg.substr(0, p3_jpeg.size() / 2)}};
  std::vector<std::string> batch{"-j", "2", "-d", "batch"};
  for (const auto& [name, bytes] : inputs) {
    ASSERT_FALSE(bytes.empty()) << name;
    dir.write(name, bytes);
    batch.push_back(name);
  }
  ASSERT_EQ(::mkdir(dir.file("batch").c_str(), 0755), 0);
  const ProgramResult together = convert(batch, dir.path());
  EXPECT_EQ(together.status, 1);
  EXPECT_EQ(together.err, "zirn-convert: cut.jpg: truncated: Premature end of input file\n");
  for (const auto& [name, bytes] : inputs) {
    const std::string stem = name.substr(0, name.find('.'));
    const ProgramResult alone = convert({name, stem + ".pic"}, dir.path());
    if (name == "cut.jpg") {
      EXPECT_EQ(alone.status, 1);
      EXPECT_EQ(alone.err, together.err);
      continue;
    }
    ASSERT_EQ(alone.status, 0) << name << ": " << alone.err;
    const std::string picture = read_file(dir.file(stem + ".pic"));
    EXPECT_EQ(picture.size(), picture::kPictureBytes) << name;
    EXPECT_TRUE(picture == read_file(dir.file("batch/" + stem + ".pic"))) << name;
  }
}

TEST_F(ConvertFiles, NamesAreShownVisiblyOneLineEach) {
  const std::string title = "nosuch\x1b]0;pwned\x07.png";
  const std::string newline = "two\nlines.png";
  ProgramResult r = convert({title, "y.pic"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: nosuch^[]0;pwned^G.png: No such file or directory\n");
  r = convert({"-d", ".", newline, title}, dir.path());
  EXPECT_EQ(r.err,
            "zirn-convert: two^Jlines.png: No such file or directory\n"
            "zirn-convert: nosuch^[]0;pwned^G.png: No such file or directory\n");
}

TEST_F(ConvertFiles, ManyQuickFailingRunsAllEndWithStatusOne) {
  // The batch's end is never a signal that could be left pending as the run ends.
  for (int i = 0; i < 300; ++i) {
    const ProgramResult r = convert({"/nonexistent/x.pic", "o.png"}, dir.path());
    ASSERT_EQ(r.status, 1) << "run " << i << ": " << r.err;
  }
}

TEST_F(ConvertFiles, WithoutItsImageModuleRawPicturesStillConvert) {
  // The program alone, without the module beside it: raw pictures never need the image
  // library; an image is refused with the reason; a picture-sized file that begins like
  // an image is read as what its size says, with a warning.
  const std::string alone = dir.file("bin/zirn-convert");
  dir.mkdir("bin");
  ASSERT_TRUE(run_command("cp " + convert_binary() + " " + alone));
  dir.write("card.pic", card);
  dir.write("photo.png", encode_image(photo(64, 48), ".png"));
  std::string p6 = card;
  p6.replace(0, 3, "P6\n");
  dir.write("p6.pic", p6);
  ProgramResult r = run_program({alone, "card.pic", "card.png"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(decode_png_file(dir.file("card.png")));
  r = run_program({alone, "photo.png", "photo.pic"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("zirn-convert: photo.png: the image library could not start: ", 0), 0U)
      << r.err;
  r = run_program({alone, "p6.pic", "p6.png"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("read as a raw picture"), std::string::npos) << r.err;
}

TEST_F(ConvertFiles, ABytesFlushFailureLeavesTheOldTargetAlone) {
  // fsync failing (a disk that could not take the bytes): the file is never renamed.
  dir.write("card.pic", card);
  dir.write("target.png", "the old target");
  const ProgramResult r = convert({"card.pic", "target.png"}, dir.path(),
                                  "export LD_PRELOAD=" + fail_fsync_library() +
                                      " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: target.png: Input/output error\n");
  EXPECT_EQ(read_file(dir.file("target.png")), "the old target");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file left";
}

TEST_F(ConvertFiles, ABytesFlushFailureLeavesNoNewTarget) {
  // A new target's bytes have no name until they are on the disk: none appears at all.
  dir.write("card.pic", card);
  const ProgramResult r = convert({"-d", "out", "card.pic"}, dir.path(),
                                  "mkdir out; export LD_PRELOAD=" + fail_fsync_library() +
                                      " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: out/card.png: Input/output error\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << "no target, no temporary file";
}

// New outputs are written whole, with the permissions the umask leaves, and nothing else
// is left in their folder, whether the system makes files without a name and names them
// (the usual way), makes none (the named temporary file instead), or makes them but cannot
// name them (the bytes written again the named way); on this folder's file system and on
// a second one (a tmpfs, where there is one).
TEST_F(ConvertFiles, NewOutputsAreWholeWhereFilesWithoutANameCannotBeHad) {
  std::vector<std::string> inputs;
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string picture = i == 0 ? card : pattern_picture(i);
    inputs.push_back(dir.write("in/p" + std::to_string(i) + ".pic", picture));
    const picture::Png png = picture::encode_png(
        picture::decode_picture(
            {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()}),
        1);
    ASSERT_TRUE(png);
    expected.emplace_back(*png);
  }
  // A folder of its own on the tmpfs, removed however the test ends.
  struct Removed {
    std::string path;
    Removed() = default;
    Removed(const Removed&) = delete;
    Removed& operator=(const Removed&) = delete;
    ~Removed() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } shm;
  std::vector<std::string> folders{dir.path()};
  if (::access("/dev/shm", W_OK) == 0) {
    std::string name = "/dev/shm/zirn-test-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) {
      shm.path = name;
      folders.push_back(name);
    }
  }
  for (const std::string& folder : folders) {
    for (const char* refused : {"", "open", "link"}) {
      SCOPED_TRACE(folder + " " + refused);
      const std::string out = folder + "/out-" + (*refused ? refused : "usual");
      std::vector<std::string> args{"-j", "4", "-d", out};
      args.insert(args.end(), inputs.begin(), inputs.end());
      const ProgramResult r =
          convert(args, dir.path(),
                  "umask 027; mkdir " + out + "; export LD_PRELOAD=" + no_tmpfile_library() +
                      " ZIRN_NO_TMPFILE=" + refused +
                      " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      int files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        ++files;
        EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file left";
      }
      EXPECT_EQ(files, static_cast<int>(inputs.size()));
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string target = out + "/p" + std::to_string(i) + ".png";
        EXPECT_EQ(read_file(target), expected[i]) << i;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640U) << i;
        EXPECT_EQ(info.st_nlink, 1U) << i;
      }
    }
  }
}

// A new output in a folder with a default ACL gets what that ACL gives, as any new file
// does (`cat > new`): its entries, and a mask from the ACL, not from the umask, which the
// ACL replaces. The same whichever way the file is made (see above).
TEST_F(ConvertFiles, ANewOutputGetsWhatItsFoldersDefaultACLGivesAsCatWould) {
  dir.write("card.pic", card);
  const auto acl_of = [](const std::string& path) {
    return run_program({"/usr/bin/getfacl", "-c", "-n", "-p", path}).out;
  };
  for (const char* refused : {"", "open", "link"}) {
    SCOPED_TRACE(refused);
    const std::string out = dir.file(std::string("out-") + (*refused ? refused : "usual"));
    const ProgramResult r = convert(
        {"-d", out, "card.pic"}, dir.path(),
        "umask 027; mkdir " + out + " && setfacl -d -m u:1:rwx " + out + " && cat card.pic > " +
            out + "/cat.png || exit 99; export LD_PRELOAD=" + no_tmpfile_library() +
            " ZIRN_NO_TMPFILE=" + refused +
            " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;");
    ASSERT_NE(r.status, 99) << "setfacl (package acl) on " << dir.path();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string by_cat = acl_of(out + "/cat.png");
    ASSERT_NE(by_cat.find("user:1:rwx"), std::string::npos) << by_cat;
    ASSERT_NE(by_cat.find("mask::rw-"), std::string::npos) << by_cat;
    EXPECT_EQ(acl_of(out + "/card.png"), by_cat);
    struct stat made {
    }, cat{};
    ASSERT_EQ(::stat((out + "/card.png").c_str(), &made), 0);
    ASSERT_EQ(::stat((out + "/cat.png").c_str(), &cat), 0);
    EXPECT_EQ(made.st_mode & 07777, cat.st_mode & 07777);
    EXPECT_TRUE(decode_png_file(out + "/card.png"));
  }
}

// A thumbnail is made as PNG only: asked for another format it is a usage error, and the
// input and the old target stay byte for byte; into a PNG that exists (file managers make
// the file first) it replaces it whole.
TEST_F(ConvertFiles, AThumbnailInAnotherFormatIsRefusedAndTouchesNothing) {
  dir.write("card.pic", card);
  dir.write("thumb.webp", "the old target");
  const std::map<std::string, std::string> before = contents(dir, {"card.pic", "thumb.webp"});
  const ProgramResult refused =
      convert({"--thumbnail", "256", "card.pic", "thumb.webp"}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err.rfind("zirn-convert: --thumbnail makes a PNG, not thumb.webp\nUsage: ", 0),
            0U)
      << refused.err;
  EXPECT_EQ(contents(dir, {"card.pic", "thumb.webp"}), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no temporary file left";

  dir.write("thumb.png", "");
  ASSERT_EQ(convert({"--thumbnail", "256", "card.pic", "thumb.png"}, dir.path()).status, 0);
  const std::optional<RgbImage> png = decode_png_file(dir.file("thumb.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 256);
  EXPECT_EQ(png->height, 240);
  EXPECT_EQ(read_file(dir.file("card.pic")), card);
}

}  // namespace
}  // namespace zirn_test
