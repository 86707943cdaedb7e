// zirn-convert with files from strangers: a file manager runs it on any file named as a
// picture that a user merely looks at. Only the loaders chosen are reached, nothing reads
// another local file on an input's behalf, a file that claims a huge image is refused
// before it is decoded, each input's message is its own, standard output is checked like
// any output, and every refusal leaves every file as it was. Run as a user runs it, on
// real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/bombs.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

// The converter with a home of its own: with --allow-untrusted it reaches ImageMagick,
// which reads its settings from there.
ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd) {
  static const ProgramHome home;
  std::vector<std::string> argv{convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, home.shell());
}

ProgramResult shell(const std::string& command, const std::string& cwd) {
  return run_program({"/bin/sh", "-c", command}, cwd);
}

// Every file of a folder and its bytes, hidden ones too: what a refused run must leave.
std::map<std::string, std::string> everything_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] =
          read_file(entry.path().string());
  return files;
}

// A PNG of 16 x 16 pixels whose header says w x h (its IHDR's width and height,
// big-endian at bytes 16 and 20, and the chunk's CRC over its type and data after them):
// refused on its header, it needs none of the data of a bomb that decodes.
std::string png_claiming(int w, int h, const std::string& suffix) {
  std::string png = encode_image(
      {16, 16, 4, true, [](int x, int y, int b) { return (x * 4000 + y * 300 + b) % 65536; }},
      suffix);
  for (std::size_t i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xFF);
    png[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xFF);
  }
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (std::size_t i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  return png;
}

// An SVG that draws `href` (a local image) over black.
std::string svg_drawing(const std::string& href) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"64\" height=\"64\">"
         "<rect width=\"64\" height=\"64\" fill=\"black\"/>"
         "<image xlink:href=\"" +
         href + "\" width=\"64\" height=\"64\"/></svg>\n";
}

// Whether any pixel of a picture file is lit.
bool any_lit(const std::string& picture) {
  return std::any_of(picture.begin(), picture.end(), [](char c) { return c != 0; });
}

class ConvertUntrusted : public ::testing::Test {
 protected:
  void SetUp() override {
    card = read_file(samples_dir() + "/testcard.pic");
    ASSERT_EQ(card.size(), picture::kPictureBytes);
    start_image_library();
  }
  std::string card;
  TempDir dir;
};

TEST_F(ConvertUntrusted, NoInputMakesItReadAnotherLocalFile) {
  // A private image elsewhere, all red: it must never show up in an output.
  TempDir elsewhere;
  const std::string secret = elsewhere.write(
      "secret.png",
      encode_image({64, 64, 3, false, [](int, int, int b) { return b == 0 ? 255 : 0; }}, ".png"));
  // Drawn by the SVG loader, which has no folder to find other files in: black.
  for (const std::string& href : {secret, "file://" + secret, std::string("secret.png")}) {
    dir.write("secret.png", read_file(secret));
    dir.write("draws.svg", svg_drawing(href));
    const ProgramResult r = convert({"--dither", "none", "draws.svg", "draws.pic"}, dir.path());
    ASSERT_EQ(r.status, 0) << href << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(any_lit(read_file(dir.file("draws.pic")))) << href << " was drawn";
  }
  // Refused, each with the inputs and the old target as they were: an SVG that the SVG
  // loader does not know (a long comment first) and that only ImageMagick would draw,
  // with or without --allow-untrusted; the same named as a picture, as a file manager
  // asks its thumbnail; a text of numbers (libvips's matrix loader).
  const std::string comment = svg_naming_local_image(secret);
  dir.write("comment.svg", comment);
  dir.write("comment.pic", comment);
  const std::string not_image =
      "not an image and not a picture (" + std::to_string(comment.size()) + " bytes)\n";
  dir.write("numbers.txt", number_matrix());
  dir.write("target.png", "the old target");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"comment.svg", "target.png"}, "zirn-convert: comment.svg: " + not_image},
      {{"--allow-untrusted", "comment.svg", "target.png"},
       "zirn-convert: comment.svg: " + not_image},
      {{"-q", "--thumbnail", "128", "comment.pic", "target.png"},
       "zirn-convert: comment.pic: not a raw bit-plane picture: it begins as another image "
       "format does\n"},
      {{"numbers.txt", "target.png"},
       "zirn-convert: numbers.txt: not an image and not a picture (12 bytes)\n"},
  };
  const auto before = everything_in(dir.path());
  for (const Case& c : cases) {
    const ProgramResult r = convert(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.args[c.args.size() - 2];
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(everything_in(dir.path()), before) << c.args[c.args.size() - 2];
  }
}

TEST_F(ConvertUntrusted, FormatsBeyondTheCommonOnesOnlyWhenAllowed) {
  // BMP and TGA are read by ImageMagick only: a BMP names its format, a TGA (which has no
  // signature) is no image, unless the user allows the untrusted loaders.
  const Pixels half{64, 48, 3, false, [](int x, int, int) { return x < 32 ? 255 : 0; }};
  dir.write("a.bmp", encode_image(half, ".bmp"));
  dir.write("a.ppm",
            std::string("P6\n2 1\n255\n\xFF\xFF\xFF\0\0\0", 17));  // the common formats' own
  for (const auto& [name, refusal] : std::map<std::string, std::string>{
           {"a.bmp", "a BMP file, read only with --allow-untrusted"}, {"a.ppm", ""}}) {
    const ProgramResult r = convert({"--dither", "none", name, "out.pic"}, dir.path());
    if (refusal.empty()) {
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirn-convert: " + name + ": " + refusal + "\n");
    const ProgramResult allowed =
        convert({"--allow-untrusted", "--dither", "none", name, "out.pic"}, dir.path());
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    const std::string out = read_file(dir.file("out.pic"));
    EXPECT_EQ(frame_colour(out, 64 + 100, 240), 7);
    EXPECT_EQ(frame_colour(out, 64 + 400, 240), 0);
  }
  // A picture-sized file that begins like a BMP is a picture, with a warning that says so.
  std::string bm = card;
  bm.replace(0, 2, "BM");
  dir.write("bm.pic", bm);
  const ProgramResult r = convert({"bm.pic", "bm.png"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "zirn-convert: bm.pic: warning: begins like a BMP file, read only with "
            "--allow-untrusted; read as a raw picture\n");
  // Never for thumbnails.
  EXPECT_EQ(
      convert({"--allow-untrusted", "--thumbnail", "64", "bm.pic", "t.png"}, dir.path()).status, 2);
}

// A TGA has no signature, but its header and length say it is one: refused as a BMP is,
// in each of its layouts as ImageMagick writes them, and read when allowed.
TEST_F(ConvertUntrusted, ATgaIsToldAsABmpIs) {
  const ProgramHome home;  // ImageMagick's own settings
  struct Layout {
    std::string name, options;
  };
  for (const Layout& l : {Layout{"rgb.tga", ""}, Layout{"rle.tga", "-compress RLE"},
                          Layout{"mapped.tga", "-type palette"},
                          Layout{"mapped-rle.tga", "-type palette -compress RLE"},
                          Layout{"grey.tga", "-colorspace gray"}}) {
    ASSERT_TRUE(home.run("convert -size 300x200 gradient:white-black " + l.options + " " +
                         dir.file(l.name)))
        << l.name;
    const ProgramResult r = convert({l.name, "out.pic"}, dir.path());
    EXPECT_EQ(r.status, 1) << l.name;
    EXPECT_EQ(r.err,
              "zirn-convert: " + l.name + ": a TGA file, read only with --allow-untrusted\n");
    const ProgramResult allowed = convert({"--allow-untrusted", l.name, "out.pic"}, dir.path());
    EXPECT_EQ(allowed.status, 0) << l.name << ": " << allowed.err;
  }
  // Files of other kinds are not taken for one: text, and random bytes of many sizes.
  dir.write("notes.txt", "a TGA it is not\n");
  EXPECT_EQ(convert({"notes.txt", "out.pic"}, dir.path()).err,
            "zirn-convert: notes.txt: not an image and not a picture (16 bytes)\n");
  std::uint32_t x = 31;
  for (int i = 0; i < 40; ++i) {
    std::string bytes(1000 + static_cast<std::size_t>(i) * 997, '\0');
    for (char& c : bytes) {
      x = x * 1664525U + 1013904223U;
      c = static_cast<char>(x >> 24);
    }
    dir.write("noise.bin", bytes);
    EXPECT_EQ(convert({"noise.bin", "out.pic"}, dir.path()).err,
              "zirn-convert: noise.bin: not an image and not a picture (" +
                  std::to_string(bytes.size()) + " bytes)\n");
  }
}

TEST_F(ConvertUntrusted, ImagesThatMustBeDecodedWholeAreRefusedOverTheBudget) {
  struct Case {
    std::string name, bytes, message;
  };
  const std::vector<Case> cases = {
      {"progressive.jpg", progressive_jpeg_bomb(17300, 17300),
       "too large to decode (17300 × 17300, 942 MiB)"},
      {"interlaced.png", png_claiming(17000, 17000, ".png[interlace]"),
       "too large to decode (17000 × 17000, 2426 MiB)"},
      {"wide.svg", wide_svg(20000000), "too large (20000000 × 100)"},
  };
  dir.write("target.pic", "the old target");
  for (const Case& c : cases) dir.write(c.name, c.bytes);
  const auto before = everything_in(dir.path());
  for (const Case& c : cases) {
    const ProgramResult r =
        run_program({"/usr/bin/time", "-q", "-f", "%M", "-o", dir.file("../rss"), convert_binary(),
                     c.name, "target.pic"},
                    dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "zirn-convert: " + c.name + ": " + c.message + "\n");
    EXPECT_EQ(everything_in(dir.path()), before) << c.name;
#ifndef ZIRN_SANITIZED  // the sanitizers' own memory would be measured too
    EXPECT_LT(std::stol(read_file(dir.file("../rss"))), 150 * 1024) << c.name;
#endif
  }
  // The same progressive JPEG at a size the budget holds is decoded; --max-memory moves
  // the budget, and a folder of bombs on six workers stays within it each.
  dir.write("small.jpg", progressive_jpeg_bomb(4000, 3000));
  ProgramResult r = convert({"-q", "small.jpg", "small.pic"}, dir.path());
  EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
  // It needs 38 MiB, rounded up: refused at a budget of 37, taken at 38.
  for (const std::string budget : {"16", "37"}) {
    r = convert({"--max-memory", budget, "small.jpg", "small.pic"}, dir.path());
    EXPECT_EQ(r.err, "zirn-convert: small.jpg: too large to decode (4000 × 3000, 38 MiB)\n")
        << budget;
  }
  r = convert({"-q", "--max-memory", "38", "small.jpg", "small.pic"}, dir.path());
  EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
  dir.mkdir("out");
  std::vector<std::string> args{"/usr/bin/time",  "-q", "-f", "%M", "-o", dir.file("../rss"),
                                convert_binary(), "-j", "6",  "-d", "out"};
  for (int i = 0; i < 6; ++i)
    for (const Case& c : cases) {
      const std::string copy = std::to_string(i) + c.name;
      dir.write(copy, c.bytes);
      args.push_back(copy);
    }
  r = run_program(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 18) << r.err;
#ifndef ZIRN_SANITIZED
  EXPECT_LT(std::stol(read_file(dir.file("../rss"))), 300 * 1024);
#endif
}

// A drawing of w x h user units, one red rectangle over it all.
std::string drawing(long long w, long long h) {
  const std::string size = "width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + "\"><rect " + size +
         "\" fill=\"red\"/></svg>\n";
}

TEST_F(ConvertUntrusted, ThinDrawingsTooLargeForTheLibraryAreRefused) {
  // The library holds a side of over ten million pixels at 1: a drawing that thin in the
  // other side too is refused for the size it claims, as thicker ones are, never drawn as
  // black. Drawings that really are that thin are drawn.
  struct Case {
    long long w, h;
    std::string message;  // empty: converted, with red in it
  };
  const std::vector<Case> cases = {
      {20000000, 1, "too large (20000000 × 1)"},
      {20000000, 10, "too large (20000000 × 10)"},
      {20000000, 20, "too large (20000000 × 20)"},
      {20000000, 32, "too large (20000000 × 32)"},
      {10, 20000000, "too large (10 × 20000000)"},
      {1, 10, ""},
      {300, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + " × " + std::to_string(c.h);
    SCOPED_TRACE(size);
    dir.write("thin.svg", drawing(c.w, c.h));
    std::filesystem::remove(dir.file("thin.pic"));
    const ProgramResult r = convert({"--dither", "none", "thin.svg", "thin.pic"}, dir.path());
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(any_lit(read_file(dir.file("thin.pic"))));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zirn-convert: thin.svg: " + c.message + "\n");
      EXPECT_FALSE(std::filesystem::exists(dir.file("thin.pic")));
    }
  }
}

TEST_F(ConvertUntrusted, TheMegapixelBoundIsExact) {
  // Refused on the header alone: a million pixels is within --max-megapixels 1, a
  // thousand more is not.
  struct Case {
    int w, h;
    bool refused;
  };
  for (const Case& c : {Case{1000, 1000, false}, Case{1001, 1000, true}, Case{1000, 1001, true},
                        Case{1250, 800, false}, Case{1251, 800, true}}) {
    const std::string size = std::to_string(c.w) + " × " + std::to_string(c.h);
    SCOPED_TRACE(size);
    dir.write("claim.png", png_claiming(c.w, c.h, ".png"));
    const ProgramResult r =
        convert({"--max-megapixels", "1", "claim.png", "claim.pic"}, dir.path());
    const std::string refusal = "zirn-convert: claim.png: too large (" + size + ")\n";
    if (c.refused)
      EXPECT_EQ(r.err, refusal);
    else
      EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
  }
}

TEST_F(ConvertUntrusted, EachInputsMessageIsItsOwnOnManyWorkers) {
  // Truncated and damaged images of several formats, their messages alone (-j 1) and on
  // many workers at once: the same lines, each about its own input.
  const Pixels photo{300, 200, 3, false,
                     [](int x, int y, int b) { return (x + y * 2 + b * 50) % 256; }};
  std::vector<std::string> names;
  for (const std::string format : {"png", "jpg", "gif", "webp", "tif"}) {
    const std::string whole = encode_image(photo, "." + format);
    for (int i = 1; i <= 24; ++i) {
      std::string bytes = whole.substr(0, whole.size() * static_cast<std::size_t>(i) / 25);
      if (i % 3 == 0) bytes = whole, bytes[bytes.size() * static_cast<std::size_t>(i) / 25] ^= 0x5A;
      names.push_back(format + std::to_string(i) + "." + format);
      dir.write(names.back(), bytes);
    }
  }
  auto lines_of = [&](const std::string& jobs) {
    const std::string out = dir.mkdir("out" + jobs);
    std::vector<std::string> args{"-q", "-j", jobs, "-d", out};
    args.insert(args.end(), names.begin(), names.end());
    const ProgramResult r = convert(args, dir.path());
    std::multiset<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  const std::multiset<std::string> alone = lines_of("1");
  EXPECT_GT(alone.size(), 60U);
  // A GIF or WebP read whole before it fails still says it ends early, and so does a TIFF
  // cut before its directory.
  for (const std::string name : {"gif10.gif", "webp10.webp", "png10.png", "jpg10.jpg", "tif10.tif"})
    EXPECT_TRUE(std::any_of(alone.begin(), alone.end(), [&](const std::string& line) {
      return line.starts_with("zirn-convert: " + name + ": truncated");
    })) << name;
  for (const std::string& line : alone) EXPECT_EQ(line.find("JXL_FAILURE"), std::string::npos);
  EXPECT_EQ(lines_of("12"), alone);
}

// Damaged and truncated files each say which they are, and why, with or without the
// untrusted loaders.
TEST_F(ConvertUntrusted, DamagedAndTruncatedFilesSayWhichAndWhy) {
  struct Case {
    std::string name, bytes;
    bool untrusted;       // run with --allow-untrusted
    std::string message;  // what the line says after the name (ImageMagick's own words
                          // go on to name its source's lines)
  };
  std::vector<Case> cases;
  // A WebP ends early when it is shorter than its RIFF header's length plus the 8 bytes
  // before what that length counts: cut by 1 to 8 bytes, it is truncated; whole with its
  // bytes changed, damaged.
  const std::string webp = encode_image(
      {300, 200, 3, false, [](int x, int y, int b) { return (x + y * 2 + b * 50) % 256; }},
      ".webp[Q=80]");
  for (std::size_t cut = 1; cut <= 8; ++cut)
    cases.push_back({"cut" + std::to_string(cut) + ".webp", webp.substr(0, webp.size() - cut),
                     false, "truncated: unable to parse image"});
  std::string changed = webp;
  changed.replace(20, 4, "ABCD");  // the VP8 chunk's frame header
  cases.push_back({"changed.webp", changed, false, "damaged: unable to parse image"});
  // A PNG whose IHDR chunk's CRC is wrong: libpng says so only in a warning.
  std::string png =
      encode_image({16, 16, 3, false, [](int x, int, int) { return x * 16; }}, ".png");
  png[29] = static_cast<char>(png[29] ^ 1);  // the CRC after IHDR's type and 13 bytes of data
  cases.push_back({"crc.png", png, false, "damaged: CRC error"});
  // Formats whose loaders are blocked by default: so refused without the option, and with
  // it, a file that is none of them is damaged, whether ImageMagick reads it (BMP) or one
  // of libvips's own loaders (Radiance, Matlab), or none does (QOI).
  std::string noise;
  for (int i = 0; i < 200; ++i) noise += static_cast<char>((i * 37 + 11) % 256);
  for (const auto& [format, signature, reason] : std::vector<std::array<std::string, 3>>{
           {"BMP", "BM",
            "libMagick error: improper image header `' @ error/bmp.c/ReadBMPImage/634"},
           {"Radiance", "#?", "not a readable Radiance file"},
           {"Matlab", "MATLAB", "not a readable Matlab file"},
           {"QOI", "qoif", "not a readable QOI file"}}) {
    const std::string name = "damaged-" + format;
    cases.push_back({name, signature + noise, false,
                     "a " + format + " file, read only with --allow-untrusted"});
    cases.push_back({name, signature + noise, true, "damaged: " + reason});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.untrusted ? " allowed" : ""));
    dir.write(c.name, c.bytes);
    std::vector<std::string> args{c.name, "out.pic"};
    if (c.untrusted) args.insert(args.begin(), "--allow-untrusted");
    const ProgramResult r = convert(args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("zirn-convert: " + c.name + ": " + c.message)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// An uncompressed 8-bit BMP of w x h with a palette, every row the same: ImageMagick reads
// only such a file whose bytes are all there.
std::string palette_bmp(int w, int h) {
  std::string bmp;
  const auto le = [&bmp](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto row = static_cast<std::uint32_t>((w + 3) / 4 * 4);
  const std::uint32_t data = row * static_cast<std::uint32_t>(h), offset = 14 + 40 + 256 * 4;
  // The file header ("BM", size, two reserved, the pixels' offset), then the information
  // header (its size, width, height, planes, bits, no compression, the pixels' size, the
  // resolution, the colours used and needed), then the palette of blue, green, red, 0.
  bmp = "BM";
  for (const auto& [v, n] :
       std::vector<std::pair<std::uint32_t, int>>{{offset + data, 4},
                                                  {0, 4},
                                                  {offset, 4},
                                                  {40, 4},
                                                  {static_cast<std::uint32_t>(w), 4},
                                                  {static_cast<std::uint32_t>(h), 4},
                                                  {1, 2},
                                                  {8, 2},
                                                  {0, 4},
                                                  {data, 4},
                                                  {2835, 4},
                                                  {2835, 4},
                                                  {256, 4},
                                                  {0, 4}})
    le(v, n);
  for (std::uint32_t i = 0; i < 256; ++i) le(i | (255 - i) << 8 | i << 16, 4);
  std::string line(row, '\0');
  for (std::uint32_t x = 0; x < row; ++x) line[x] = static_cast<char>(x * 7 % 256);
  for (int y = 0; y < h; ++y) bmp += line;
  return bmp;
}

TEST_F(ConvertUntrusted, TheBudgetOfEachLoaderThatDecodesWholeIsExact) {
  // What the header says each loader takes, a tenth more, in MiB rounded up: refused at a
  // budget 1 MiB under it, taken at it. A GIF: 5 bytes a pixel (the frame, and the
  // decoder's copy); 3000 x 2000 takes 31.5 MiB. ImageMagick: its own 8 bytes a pixel and
  // ours (3 bands of 8 bits); 2000 x 1500 takes 34.6 MiB.
  struct Case {
    std::string name, bytes;
    bool untrusted;
    std::string size;
    int mib;
  };
  const std::vector<Case> cases = {
      {"screen.gif", gif_bomb(3000, 2000), false, "3000 × 2000", 32},
      {"palette.bmp", palette_bmp(2000, 1500), true, "2000 × 1500", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.bytes);
    const auto run = [&](int budget) {
      std::vector<std::string> args{"--max-memory", std::to_string(budget), c.name, "out.pic"};
      if (c.untrusted) args.insert(args.begin(), "--allow-untrusted");
      return convert(args, dir.path());
    };
    const std::string refusal =
        "too large to decode (" + c.size + ", " + std::to_string(c.mib) + " MiB)";
    for (const int budget : {16, c.mib - 1}) {
      const ProgramResult r = run(budget);
      EXPECT_EQ(r.status, 1) << budget;
      EXPECT_EQ(r.err, "zirn-convert: " + c.name + ": " + refusal + "\n") << budget;
    }
    const ProgramResult r = run(c.mib);
    EXPECT_EQ(r.err.find("too large to decode (" + c.size), std::string::npos) << r.err;
  }
}

TEST_F(ConvertUntrusted, StandardOutputOrInputThatIsTheOutputIsRefused) {
  dir.write("s.pic", card);
  dir.write("s.png",
            encode_image({32, 32, 3, false, [](int x, int, int) { return x * 8; }}, ".png"));
  const auto before = everything_in(dir.path());
  const std::string z = convert_binary();
  struct Case {
    std::string command, message;
  };
  for (const Case& c : {
           Case{z + " s.pic - 1<>s.pic",
                "zirn-convert: s.pic: standard output is an input of this run\n"},
           Case{z + " - - <s.pic >>s.pic",
                "zirn-convert: -: standard output is an input of this run\n"},
           Case{z + " - s.png <s.png", "zirn-convert: -: the output s.png is the input itself\n"},
       }) {
    const ProgramResult r = shell(c.command, dir.path());
    EXPECT_EQ(r.status, 1) << c.command;
    EXPECT_EQ(r.err, c.message) << c.command;
    EXPECT_EQ(everything_in(dir.path()), before) << c.command;
  }
  // Standard output that is another file is written as before.
  const ProgramResult r = shell(z + " s.pic - >out.png", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(decode_png_file(dir.file("out.png")));
}

TEST_F(ConvertUntrusted, AThumbnailShowsWhatTheViewerShows) {
  // A short picture: what it has, the rest black, as the viewer, Eye of GNOME and tumbler
  // show it; a long one: its first 92,160 bytes. No warning even without -q.
  const std::string shorter = card.substr(0, 1000);
  dir.write("short.pic", shorter);
  dir.write("long.pic", card + std::string(5000, '\x55'));
  for (const std::string& name : {std::string("short.pic"), std::string("long.pic")}) {
    const ProgramResult r = convert({"--thumbnail", "512", name, "t.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::optional<RgbImage> png = decode_png_file(dir.file("t.png"));
    ASSERT_TRUE(png);
    const std::string& bytes = name == "short.pic" ? shorter : card;
    for (int y = 0; y < 480; y += 3)
      for (int x = 0; x < 512; x += 3)
        ASSERT_EQ(png->at(x, y), colour_hex(frame_colour(bytes, 64 + x, y)))
            << name << " " << x << "," << y;
  }
  // Another format's file named as a picture gets no thumbnail; the file manager's empty
  // target stays empty.
  dir.write("photo.pic",
            encode_image({64, 48, 3, false, [](int, int, int) { return 200; }}, ".png"));
  dir.write("t.png", "");
  const ProgramResult r = convert({"-q", "--thumbnail", "128", "photo.pic", "t.png"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zirn-convert: photo.pic: not a raw bit-plane picture: it begins as another image "
            "format does\n");
  EXPECT_EQ(read_file(dir.file("t.png")), "");
}

TEST_F(ConvertUntrusted, QuietMeansOneLinePerFailedInputAndNothingElse) {
  // Picture-sized files that begin like an image: "P4" and zeros (the library's own
  // warnings must not reach standard error), and a PPM header that reads over pixels that
  // do not (the second look, at the pixels, decides).
  std::string p4(picture::kPictureBytes, '\0');
  p4.replace(0, 2, "P4");
  std::string p6 = card;
  p6.replace(0, 15, "P6\n512 480\n255\n");
  dir.write("p4.pic", p4);
  dir.write("p6.pic", p6);
  for (const std::string& name : {std::string("p4.pic"), std::string("p6.pic")}) {
    ProgramResult r = convert({name, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "zirn-convert: " + name +
                         ": warning: starts like an image but is not one; read as a raw picture\n");
    const std::optional<RgbImage> png = decode_png_file(dir.file("out.png"));
    ASSERT_TRUE(png);
    const std::string bytes = read_file(dir.file(name));
    EXPECT_EQ(png->at(300, 200), colour_hex(frame_colour(bytes, 364, 200)));
    r = convert({"-q", name, "out.png"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  // Damaged JPEG XL files, whose decoder prints lines of its own where it fails: one line
  // each, ours.
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 8; };
  const std::string jxl = encode_image(
      {300, 200, 3, false, [&next](int, int, int) { return static_cast<int>(next() % 256); }},
      ".jxl");
  for (int i = 0; i < 20; ++i) {
    std::string mutant = jxl;
    for (int k = 0; k < 3; ++k)
      mutant[20 + next() % (mutant.size() - 20)] ^= static_cast<char>(1 + next() % 255);
    dir.write("mutant.jxl", mutant);
    const ProgramResult r = convert({"mutant.jxl", "out.pic"}, dir.path());
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (r.status != 0) {
      EXPECT_TRUE(r.err.starts_with("zirn-convert: mutant.jxl: ")) << r.err;
    }
  }
}

TEST_F(ConvertUntrusted, PipesFifosAndNames) {
  // Standard input is held up to 256 MiB, never twice that: exactly 256 MiB is read (and
  // is no image); one byte more is refused.
  const std::string rss = dir.file("rss");
  const std::string z = convert_binary();
  for (const auto& [bytes, message] : std::map<long, std::string>{
           {256L << 20, "not an image and not a picture (268435456 bytes)"},
           {(256L << 20) + 1, "too large (more than 256 MiB on standard input)"},
           {300L << 20, "too large (more than 256 MiB on standard input)"}}) {
    const ProgramResult r =
        shell("head -c " + std::to_string(bytes) + " /dev/zero | /usr/bin/time -q -f %M -o " + rss +
                  " " + z + " - out.png",
              dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirn-convert: -: " + message + "\n");
#ifndef ZIRN_SANITIZED
    EXPECT_LT(std::stol(read_file(rss)), 300 * 1024) << bytes;
#endif
  }
  // A FIFO as an input is refused at once, with no writer at its other end.
  ASSERT_EQ(::mkfifo(dir.file("fifo.pic").c_str(), 0600), 0);
  ProgramResult r = run_program({"/usr/bin/timeout", "30", z, "fifo.pic", "out.png"}, dir.path());
  EXPECT_EQ(r.status, 1) << "124: it waited for a writer";
  EXPECT_EQ(r.err, "zirn-convert: fifo.pic: not a regular file\n");
  // An output named in capitals gets the converter's own indexed PNG (colour type 3, at
  // byte 25 of the file).
  dir.write("card.pic", card);
  ASSERT_EQ(convert({"card.pic", "OUT.PNG"}, dir.path()).status, 0);
  const std::string png = read_file(dir.file("OUT.PNG"));
  ASSERT_GT(png.size(), 26U);
  EXPECT_EQ(png[25], 3) << "an indexed PNG";
  // A dangling link in a subfolder points to a name relative to that subfolder.
  dir.mkdir("sub");
  ASSERT_EQ(::symlink("made.png", dir.file("sub/link.png").c_str()), 0);
  ASSERT_EQ(convert({"card.pic", "sub/link.png"}, dir.path()).status, 0);
  EXPECT_TRUE(decode_png_file(dir.file("sub/made.png")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("made.png")));
  // A hidden name keeps its leading dot, which is no extension.
  dir.write(".hidden", card);
  ASSERT_EQ(convert({"-d", "sub", ".hidden"}, dir.path()).status, 0);
  EXPECT_TRUE(decode_png_file(dir.file("sub/.hidden.png")));
}

}  // namespace
}  // namespace zirn_test
