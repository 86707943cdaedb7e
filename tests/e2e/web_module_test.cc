// zirn's JavaScript module (build/web/zirn.mjs, zirn.cjs and their declarations) as web
// developers take it: packed as its package, installed by npm, bundled by the bundlers of
// tests/web/bundlers (webpack, Rollup, Vite, esbuild; installed from its lock file by
// scripts/install-deps --tests), the bundles run in Node and in a Web Worker of headless
// Chromium, require()d, and type-checked by tsc. Its PNGs, against the built zirn-convert's.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/png_make.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

const std::string kWebDir = ZIRN_WEB_DIR;
const std::string kBundlers = std::string(ZIRN_SOURCE_DIR) + "/tests/web/bundlers";
const std::string kModuleDriver = std::string(ZIRN_SOURCE_DIR) + "/tests/web/module.mjs";
const std::string kPageDriver = std::string(ZIRN_SOURCE_DIR) + "/tests/web/driver.mjs";

// The package as `npm pack` in web/ makes it (its prepack builds what is here), installed
// into a project of its own.
void install_package(const TempDir& package, const TempDir& project, const ProgramHome& home) {
  for (const char* name : {"package.json", "README.md"})
    package.write(name, read_file(std::string(ZIRN_SOURCE_DIR) + "/web/" + name));
  package.write("LICENSE", read_file(std::string(ZIRN_SOURCE_DIR) + "/LICENSE"));
  for (const char* name : {"zirn.mjs", "zirn.cjs", "zirn.d.ts", "zirn.d.cts"})
    package.write(name, read_file(kWebDir + "/" + name));
  const ProgramResult packed = run_program(
      {"/usr/bin/npm", "pack", "--ignore-scripts", "--pack-destination", project.path()},
      package.path(), home.shell());
  ASSERT_EQ(packed.status, 0) << packed.err;
  project.write("package.json", "{\"name\": \"user\", \"private\": true}");
  const ProgramResult installed = run_program(
      {"/usr/bin/npm", "install", "--offline", "--no-audit", "--no-fund", "./zirn-1.0.0.tgz"},
      project.path(), home.shell());
  ASSERT_EQ(installed.status, 0) << installed.err;
}

// Every bundler, in every output format, bundles the module without a warning, and the
// bundle runs: a white picture's first pixel is white and pictureToPng makes a PNG. Node
// require()s it, a worker bundle runs in Chromium, and tsc checks uses of its declarations
// (and refuses misuses) from an ES module and from CommonJS.
TEST(WebModuleBundled, BundlesWithoutWarningsRunsEverywhereAndTypeChecks) {
  ASSERT_TRUE(std::filesystem::exists(kBundlers + "/node_modules/webpack"))
      << "the bundlers are missing: scripts/install-deps --tests";
  const TempDir package, project, out;
  const ProgramHome home;
  install_package(package, project, home);
  if (HasFatalFailure()) return;
  const ProgramResult r = run_program(
      {"/usr/bin/node", kBundlers + "/check.mjs", project.path(), out.path()}, "", home.shell());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ran = "no warnings; 512x480 255,255,255,255 png true\n";
  EXPECT_EQ(r.out, "webpack: " + ran + "webpack require: " + ran + "rollup es: " + ran +
                       "rollup cjs: " + ran + "rollup iife: " + ran + "vite es: " + ran +
                       "vite cjs: " + ran + "vite iife: " + ran + "esbuild esm: " + ran +
                       "esbuild cjs: " + ran + "esbuild iife: " + ran +
                       "esbuild cjs require: " + ran +
                       "node require: 512x480 255,255,255,255 png true\n"
                       "webpack worker in chromium: " +
                       ran + "tsc: ok\n");
}

// The module's PNG of a picture is within 2% of the bytes zirn-convert makes of it, and shows
// the same pixels, for random pictures (the hardest to compress), the samples and pictures
// the converter made of photograph-like images, plain and as the screen, at several scales.
TEST(WebModulePng, IsTheConvertersSizeWithinTwoPercentAndItsPixels) {
  start_image_library();
  const TempDir dir;
  const ProgramHome home;
  std::vector<std::string> pictures;
  std::mt19937 rng(32);
  for (int i = 0; i < 6; ++i) {
    std::string bytes(picture::kPictureBytes, '\0');
    // Some all random, some few colours in runs, as drawings are.
    std::uniform_int_distribution<int> run(1, i < 3 ? 1 : 40), byte(0, i < 3 ? 255 : 3);
    for (std::size_t at = 0; at < bytes.size();) {
      const char b = static_cast<char>(byte(rng) * (i < 3 ? 1 : 0x55));
      for (int n = run(rng); n > 0 && at < bytes.size(); --n) bytes[at++] = b;
    }
    pictures.push_back(dir.write("random" + std::to_string(i) + ".pic", bytes));
  }
  for (const char* name : {"testcard.pic", "gradient.pic", "bitorder.pic"})
    pictures.push_back(samples_dir() + "/" + name);
  for (int i = 0; i < 3; ++i) {
    const int w = 300 + 250 * i, h = 700 - 150 * i;
    const Pixels image{w, h, 3, false, [=](int x, int y, int b) {
                         const double u = double(x) / w, v = double(y) / h;
                         const double s = 127 + 120 * std::sin((7 + i) * u + (3 + b) * v + b);
                         return static_cast<int>(std::lround(x > w / 2 && b == 1 ? 255 - s : s));
                       }};
    const std::string png =
        dir.write("photo" + std::to_string(i) + ".png", encode_image(image, ".png"));
    const std::string pic = dir.file("photo" + std::to_string(i) + ".pic");
    const char* dither = i == 0 ? "diffusion" : i == 1 ? "ordered" : "none";
    ASSERT_EQ(run_program({convert_binary(), "-q", "--dither", dither, png, pic}).status, 0);
    pictures.push_back(pic);
  }
  struct Case {
    std::string picture, ours, theirs;
    int scale;
    bool screen;
  };
  std::vector<Case> cases;
  std::string list;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    for (const int scale : {1, 1 + static_cast<int>(i % 3), 8 - static_cast<int>(i % 4)}) {
      const bool screen = (i + static_cast<std::size_t>(scale)) % 2 == 1;
      const std::string stem = dir.file(std::to_string(cases.size()));
      cases.push_back({pictures[i], stem + "-ours.png", stem + "-theirs.png", scale, screen});
      list += pictures[i] + " " + std::to_string(scale) + " " + (screen ? "1" : "0") + " " +
              cases.back().ours + "\n";
    }
  const ProgramResult r = run_program(
      {"/usr/bin/node", kModuleDriver, kWebDir + "/zirn.mjs", "pngs", dir.write("list", list)}, "",
      home.shell());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) {
    std::vector<std::string> args = {convert_binary(),        "-q",      "--raw", "--scale",
                                     std::to_string(c.scale), c.picture, c.theirs};
    if (c.screen) args.insert(args.begin() + 2, "--screen");
    ASSERT_EQ(run_program(args).status, 0);
    const std::string what =
        c.picture + " scale " + std::to_string(c.scale) + (c.screen ? " screen" : "");
    const double ours = static_cast<double>(read_file(c.ours).size()),
                 theirs = static_cast<double>(read_file(c.theirs).size());
    EXPECT_LE(ours, theirs * 1.02) << what << ": " << ours << " bytes, the converter's " << theirs;
    const std::optional<RgbImage> a = decode_png_file(c.ours), b = decode_png_file(c.theirs);
    ASSERT_TRUE(a && b) << what;
    EXPECT_EQ(a->width, b->width) << what;
    EXPECT_EQ(a->height, b->height) << what;
    EXPECT_TRUE(a->rgb == b->rgb) << what;
  }
}

// ICC profiles as cameras and editors embed them, made by Little CMS: Display P3 and Adobe
// RGB (1998) by their primaries, white and curves, Little CMS's sRGB, and grey of gamma 2.2.
std::string icc_profile(const std::string& which) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  cmsHPROFILE profile = nullptr;
  if (which == "srgb") {
    profile = cmsCreate_sRGBProfile();
  } else if (which == "grey") {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    profile = cmsCreateGrayProfile(&d65, curve);
    cmsFreeToneCurve(curve);
  } else {
    const bool p3 = which == "p3";
    const cmsCIExyYTRIPLE primaries =
        p3 ? cmsCIExyYTRIPLE{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}
           : cmsCIExyYTRIPLE{{0.640, 0.330, 1}, {0.210, 0.710, 1}, {0.150, 0.060, 1}};
    // Display P3 has sRGB's curve; Adobe RGB a gamma of 563/256.
    const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = p3 ? cmsBuildParametricToneCurve(nullptr, 4, srgb_curve)
                             : cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
  }
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(profile, nullptr, &n);
  std::string bytes(n, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &n);
  cmsCloseProfile(profile);
  return bytes;
}

// The iCCP chunk of a profile.
std::string iccp_chunk(const std::string& profile) {
  return png_chunk("iCCP", std::string("icc\0\0", 5) + stored_zlib(profile));
}

// Smooth fields with grain, a different one for each sample, scaled to `most`.
int field(int x, int y, int i, int most) {
  const double s = 0.5 + 0.45 * std::sin(0.031 * x * (i + 1) + 0.047 * y + i);
  const unsigned h = (static_cast<unsigned>(x) * 73856093u) ^
                     (static_cast<unsigned>(y) * 19349663u) ^
                     (static_cast<unsigned>(i) * 83492791u);
  const double grain = (static_cast<double>(h % 1000) / 1000.0 - 0.5) * 0.08;
  return static_cast<int>(std::lround(std::clamp(s + grain, 0.0, 1.0) * most));
}

// PNGs with embedded profiles of each kind and depth, with and without coverage: the
// page applies them as the converter does (see web/zirn_web.cc); the npm module leaves
// them to another decoder.
std::vector<std::pair<std::string, std::string>> profiled_pngs() {
  struct Kind {
    std::string profile;
    int depth, colour;
  };
  std::vector<std::pair<std::string, std::string>> pngs;
  for (const Kind& k : std::vector<Kind>{{"p3", 8, 2},
                                         {"adobe", 8, 2},
                                         {"srgb", 8, 2},
                                         {"adobe", 16, 2},
                                         {"p3", 8, 6},
                                         {"adobe", 16, 6},
                                         {"srgb", 8, 6},
                                         {"grey", 8, 0},
                                         {"grey", 8, 4},
                                         {"grey", 16, 4}}) {
    const int most = (1 << k.depth) - 1;
    const PngLayout s{211,
                      157,
                      k.depth,
                      k.colour,
                      false,
                      iccp_chunk(icc_profile(k.profile)),
                      [=](int x, int y, int i) { return field(x, y, i, most); }};
    pngs.emplace_back(
        k.profile + "-" + std::to_string(k.depth) + "-" + std::to_string(k.colour) + ".png",
        make_png(s));
  }
  return pngs;
}

// gAMA and cHRM chunks as ImageMagick writes them for sRGB (1/2.2, the sRGB primaries).
std::string gama_and_chrm() {
  std::string chrm;
  for (const std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
    chrm += be32(v);
  return png_chunk("gAMA", be32(45455)) + png_chunk("cHRM", chrm);
}

// Every PNG the converter reads without a colour profile gives, through encodeImage, the
// very picture zirn-convert makes of it: gAMA, cHRM and sRGB ignored as libvips ignores
// them (a browser applies gAMA and cHRM), 16-bit samples kept (a canvas has 8), coverage
// not premultiplied (a canvas premultiplies), grey of 1-16 bits, palettes and tRNS, Adam7,
// and ImageMagick's own PNGs as it writes them. One with a profile (the npm module has no
// colour transform: the page does, WebPageImage) or EXIF is left to be decoded another way
// (null); a damaged one is refused in zirn's words.
TEST(WebModuleImage, PngsGiveTheConvertersPicture) {
  start_image_library();
  const TempDir dir;
  const ProgramHome home;
  const int w = 301, h = 217;
  const auto plain = [&](int depth, int colour) {
    PngLayout s{w, h, depth, colour, false, "", nullptr};
    const int most = (1 << depth) - 1;
    s.sample = [=](int x, int y, int i) { return field(x, y, i, most); };
    return s;
  };
  const std::string gama_chrm = gama_and_chrm();
  struct Case {
    std::string name, bytes;
  };
  std::vector<Case> cases;
  const auto add = [&](const std::string& name, const PngLayout& s) {
    cases.push_back({name, make_png(s)});
  };
  add("rgb8", plain(8, 2));
  add("rgba8", plain(8, 6));
  add("grey8", plain(8, 0));
  add("grey+alpha8", plain(8, 4));
  add("rgb16", plain(16, 2));
  add("rgba16", plain(16, 6));
  add("grey16", plain(16, 0));
  add("grey+alpha16", plain(16, 4));
  for (const int depth : {1, 2, 4}) add("grey" + std::to_string(depth), plain(depth, 0));
  PngLayout s = plain(8, 2);
  s.chunks = gama_chrm;
  add("rgb8 gAMA cHRM", s);
  s.chunks = png_chunk("gAMA", be32(100000));
  add("rgb8 gAMA 1.0", s);
  s.chunks = png_chunk("sRGB", std::string(1, '\0'));
  add("rgb8 sRGB", s);
  s = plain(16, 6);
  s.chunks = gama_chrm;
  add("rgba16 gAMA cHRM", s);
  s = plain(8, 6);
  s.interlaced = true;
  add("rgba8 Adam7", s);
  s = plain(16, 0);
  s.interlaced = true;
  add("grey16 Adam7", s);
  // A palette of 40 colours with coverage for some, indices past it (black, as libpng pads).
  std::string palette, trns;
  for (int i = 0; i < 40; ++i) {
    palette += static_cast<char>(i * 6);
    palette += static_cast<char>(255 - i * 5);
    palette += static_cast<char>((i * 37) % 256);
    if (i < 20) trns += static_cast<char>(i * 13);
  }
  for (const int depth : {8, 4}) {
    s = PngLayout{w,
                  h,
                  depth,
                  3,
                  depth == 4,
                  png_chunk("PLTE", palette) + png_chunk("tRNS", trns),
                  [=](int x, int y, int) { return (x / 7 + y / 5) % (depth == 8 ? 42 : 16); }};
    add("palette" + std::to_string(depth) +
            (depth == 4 ? " tRNS too long (ignored) Adam7" : " tRNS"),
        s);
  }
  // Grey and RGB with a colour made clear by tRNS.
  s = plain(8, 0);
  s.sample = [](int x, int y, int i) {
    return x > 40 && x < 90 && y > 30 ? 77 : field(x, y, i, 255);
  };
  s.chunks = png_chunk("tRNS", std::string("\0\x4d", 2));
  add("grey8 tRNS", s);
  s = plain(16, 2);
  s.sample = [](int x, int y, int i) {
    return x > 100 && y < 60 ? 1000 * (i + 1) : field(x, y, i, 65535);
  };
  s.chunks = png_chunk("tRNS", std::string("\x03\xe8\x07\xd0\x0b\xb8", 6));
  add("rgb16 tRNS", s);
  // ImageMagick's own PNGs: gAMA, cHRM, bKGD and tIME as it writes them, interlaced too,
  // and its 8-bit palette.
  const std::string source = dir.write("source.png", cases[1].bytes);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"magick", source},
           {"magick interlaced", "-interlace", "PNG", source},
           {"magick palette", source, "-colors", "50", "PNG8:"}}) {
    std::vector<std::string> command = {"/usr/bin/convert"};
    command.insert(command.end(), args.begin() + 1, args.end());
    const std::string out = dir.file("magick.png");
    if (command.back() == "PNG8:")
      command.back() += out;
    else
      command.push_back(out);
    const ProgramResult r = run_program(command, "", home.shell());
    ASSERT_EQ(r.status, 0) << r.err;
    cases.push_back({args[0], read_file(out)});
  }
  const char* fits[] = {"contain", "cover", "stretch"};
  const char* dithers[] = {"diffusion", "ordered", "none"};
  std::string list;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    inputs.push_back(dir.write("case" + std::to_string(i) + ".png", cases[i].bytes));
    list += inputs.back() + " " + fits[i % 3] + " " + dithers[(i / 3) % 3] + " " + inputs.back() +
            ".pic\n";
  }
  // Left to another decoder: a profile that is none (Little CMS cannot read it) and EXIF;
  // damaged.
  std::string iccp =
      png_chunk("iCCP", std::string("p\0\0", 3) + stored_zlib(std::string(200, 'x')));
  s = plain(8, 2);
  s.chunks = iccp;
  const std::string with_profile = dir.write("profile.png", make_png(s));
  s.chunks = png_chunk("eXIf", std::string("MM\0\x2a\0\0\0\x08\0\0", 10));
  const std::string with_exif = dir.write("exif.png", make_png(s));
  std::string bad = make_png(plain(8, 2));
  bad[bad.size() - 20] ^= 1;  // in the image data, whose CRC then fails
  const std::string damaged = dir.write("damaged.png", bad);
  std::string cut = make_png(plain(8, 2));
  const std::string truncated = dir.write("truncated.png", cut.substr(0, cut.size() / 2));
  const std::string jpeg = dir.write(
      "photo.jpg", encode_image(Pixels{64, 48, 3, false,
                                       [](int x, int y, int i) { return field(x, y, i, 255); }},
                                ".jpg"));
  std::vector<std::string> others = {with_profile, with_exif, damaged, truncated, jpeg};
  for (const auto& [name, bytes] : profiled_pngs()) others.push_back(dir.write(name, bytes));
  for (const std::string& other : others) list += other + " contain diffusion " + other + ".pic\n";
  const ProgramResult r = run_program(
      {"/usr/bin/node", kModuleDriver, kWebDir + "/zirn.mjs", "images", dir.write("list", list)},
      "", home.shell());
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream said(r.out);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string line;
    std::getline(said, line);
    const std::string what = cases[i].name + " " + fits[i % 3] + " " + dithers[(i / 3) % 3];
    ASSERT_EQ(line, "made") << what;
    const std::string theirs = dir.file("theirs.pic");
    ASSERT_EQ(run_program({convert_binary(), "-q", "--fit", fits[i % 3], "--dither",
                           dithers[(i / 3) % 3], inputs[i], theirs})
                  .status,
              0)
        << what;
    EXPECT_TRUE(read_file(inputs[i] + ".pic") == read_file(theirs)) << what;
  }
  std::string rest((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
  std::string nulls;
  for (std::size_t i = 0; i < profiled_pngs().size(); ++i) nulls += "null\n";
  EXPECT_EQ(rest,
            "null\n"
            "null\n"
            "Error: zirn: the image is a damaged PNG: the CRC of its IDAT chunk is wrong\n"
            "Error: zirn: the image is a damaged PNG: a chunk runs past the end of the file\n"
            "null\n" +
                nulls);
}

// How many of a picture's 512 x 480 pixels differ in colour between two picture files.
int differing_pixels(const std::string& a, const std::string& b) {
  if (a.size() != picture::kPictureBytes || b.size() != picture::kPictureBytes) return -1;
  const std::size_t plane = picture::kPictureBytes / 3;
  int n = 0;
  for (std::size_t i = 0; i < plane; ++i) {
    unsigned d = 0;
    for (std::size_t p = 0; p < 3; ++p)
      d |= static_cast<unsigned char>(a[p * plane + i] ^ b[p * plane + i]);
    n += std::popcount(d);
  }
  return n;
}

// Each file opened in the page, in headless Chromium, and its picture saved: zirn-convert's
// bytes (or how many pixels differ). With `refit`, also after choosing another fit and
// dither: pictures made again from the pixels the page keeps.
void expect_the_converters_pictures(const std::vector<std::pair<std::string, std::string>>& files,
                                    bool refit = false) {
  const TempDir dir, out;
  const ProgramHome home;
  std::string paths, saves;
  const auto save_each = [&](const std::string& suffix) {
    for (std::size_t i = 0; i < files.size(); ++i)
      saves += ", {\"save\": \"#grid li:nth-child(" + std::to_string(i + 1) +
               ") .save\", \"as\": \"" + files[i].first + suffix + "\"}";
  };
  for (std::size_t i = 0; i < files.size(); ++i)
    paths += std::string(i ? ", " : "") + "\"" + dir.write(files[i].first, files[i].second) + "\"";
  save_each(".pic");
  if (refit) {
    saves += ", {\"select\": {\"fit\": \"cover\", \"dither\": \"ordered\"}}";
    save_each(".refit.pic");
  }
  const std::string plan = dir.write(
      "plan.json",
      "{\"viewport\": {\"width\": 1000, \"height\": 800, \"deviceScaleFactor\": 1}, \"steps\": "
      "[{\"open\": [" +
          paths + "]}" + saves + "]}");
  const ProgramResult r = run_program(
      {"/usr/bin/node", kPageDriver, kWebDir + "/zirn.html", plan, out.path()}, "", home.shell());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(read_file(out.file("errors.txt")), "");
  for (const auto& [name, bytes] : files) {
    const std::string theirs = dir.file(name + ".theirs.pic");
    ASSERT_EQ(run_program({convert_binary(), "-q", dir.file(name), theirs}).status, 0);
    EXPECT_EQ(differing_pixels(read_file(out.file(name + ".pic")), read_file(theirs)), 0) << name;
    if (!refit) continue;
    ASSERT_EQ(run_program({convert_binary(), "-q", "--fit", "cover", "--dither", "ordered",
                           dir.file(name), theirs})
                  .status,
              0);
    EXPECT_EQ(differing_pixels(read_file(out.file(name + ".refit.pic")), read_file(theirs)), 0)
        << name << " refitted";
  }
}

// The page, in headless Chromium, makes the converter's picture of the PNGs a browser reads
// otherwise: ImageMagick's default (gAMA and cHRM), 16 bits, grey with coverage, embedded
// profiles (Display P3, Adobe RGB, sRGB, grey; 8 and 16 bits, with coverage too), applied
// by Little CMS as the converter applies them. Each is opened and its picture saved:
// zirn-convert's bytes.
TEST(WebPageImage, MakesTheConvertersPictureOfPngsABrowserReadsOtherwise) {
  const int w = 257, h = 199;
  const auto layout = [&](int depth, int colour, const std::string& chunks) {
    const int most = (1 << depth) - 1;
    return PngLayout{w,
                     h,
                     depth,
                     colour,
                     false,
                     chunks,
                     [=](int x, int y, int i) { return field(x, y, i, most); }};
  };
  std::vector<std::pair<std::string, std::string>> files = {
      {"gama-chrm.png", make_png(layout(8, 2, gama_and_chrm()))},
      {"sixteen.png", make_png(layout(16, 2, ""))},
      {"grey-alpha.png", make_png(layout(8, 4, ""))},
      {"gama-1.png", make_png(layout(8, 6, png_chunk("gAMA", be32(100000))))},
      {"rgba16.png", make_png(layout(16, 6, ""))}};
  for (const auto& png : profiled_pngs()) files.push_back(png);
  expect_the_converters_pictures(files);
}

// A JPEG with `profile` embedded in APP2 "ICC_PROFILE" segments of at most `most` bytes of
// it each (a profile over 65,519 bytes takes several in any file), after SOI and APP0.
std::string with_icc(const std::string& jpeg, const std::string& profile, std::size_t most) {
  std::size_t at = 2;
  if (static_cast<unsigned char>(jpeg[3]) == 0xE0)
    at += 2 + ((static_cast<std::size_t>(static_cast<unsigned char>(jpeg[4])) << 8) |
               static_cast<unsigned char>(jpeg[5]));
  const std::size_t count = (profile.size() + most - 1) / most;
  std::string segments;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string part = profile.substr(i * most, most);
    const std::size_t length = 2 + 14 + part.size();
    segments += std::string("\xFF\xE2", 2) + static_cast<char>(length >> 8) +
                static_cast<char>(length & 0xFF) + std::string("ICC_PROFILE\0", 12) +
                static_cast<char>(i + 1) + static_cast<char>(count) + part;
  }
  return jpeg.substr(0, at) + segments + jpeg.substr(at);
}

// The page makes the converter's picture of JPEGs with embedded profiles (Display P3, Adobe
// RGB, sRGB, grey; made by Little CMS and as ghostscript ships them), baseline and progressive,
// 4:2:0 and 4:4:4, the profile in one segment or several, with an EXIF orientation: the browser
// decodes the samples without its colour management and the page applies the profile as the
// converter does. A plain JPEG the browser decodes as the converter's library does. Each is opened
// and its picture saved, and again with another fit and dither (from the pixels kept):
// zirn-convert's bytes.
const std::string kGhostscriptIcc = "/usr/share/color/icc/ghostscript/";

TEST(WebPageImage, MakesTheConvertersPictureOfJpegsWithProfiles) {
  struct Case {
    std::string name, profile, options;
    int bands = 3, orientation = 0;
    std::size_t segment = 65519;
  };
  const std::vector<Case> cases = {
      {"p3-baseline-420.jpg", "p3", "Q=85"},
      {"p3-progressive-444.jpg", "p3", "Q=85,interlace,subsample_mode=off"},
      {"adobe-baseline-444.jpg", "adobe", "Q=85,subsample_mode=off"},
      {"adobe-progressive-420.jpg", "adobe", "Q=85,interlace"},
      {"srgb-baseline-420.jpg", "srgb", "Q=85"},
      {"srgb-progressive-444.jpg", "srgb", "Q=95,interlace"},
      {"grey-baseline.jpg", "grey", "Q=85", 1},
      {"grey-progressive.jpg", "grey", "Q=85,interlace", 1},
      {"p3-segments-turned.jpg", "p3", "Q=85", 3, 6, 97},
      {"plain-baseline.jpg", "", "Q=85"},
      // Profiles as ghostscript ships them (libgs-common): Adobe RGB, sRGB, e-sRGB, grey.
      {"gs-a98-baseline-444.jpg", kGhostscriptIcc + "a98.icc", "Q=85,subsample_mode=off"},
      {"gs-srgb-progressive-420.jpg", kGhostscriptIcc + "srgb.icc", "Q=85,interlace"},
      {"gs-esrgb-baseline-420.jpg", kGhostscriptIcc + "esrgb.icc", "Q=85"},
      {"gs-sgray-baseline.jpg", kGhostscriptIcc + "sgray.icc", "Q=85", 1},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases) {
    Pixels pixels{301, 203, c.bands, false,
                  [](int x, int y, int b) { return field(x, y, b, 255); }};
    pixels.orientation = c.orientation;
    std::string jpeg = encode_image(pixels, ".jpg[" + c.options + "]");
    if (!c.profile.empty())
      jpeg = with_icc(jpeg, c.profile[0] == '/' ? read_file(c.profile) : icc_profile(c.profile),
                      c.segment);
    files.emplace_back(c.name, jpeg);
  }
  expect_the_converters_pictures(files, true);
}

// The npm module has no colour transform: it applies no JPEG's profile, says so, and
// refuses one as profileOf rather than make another picture than the converter's.
TEST(WebModuleImage, AppliesNoJpegProfileAndSaysSo) {
  const TempDir dir;
  const ProgramHome home;
  const std::string jpeg = with_icc(
      encode_image(
          Pixels{64, 48, 3, false, [](int x, int y, int i) { return field(x, y, i, 255); }},
          ".jpg"),
      icc_profile("p3"), 65519);
  const ProgramResult r = run_program({"/usr/bin/node", kModuleDriver, kWebDir + "/zirn.mjs",
                                       "jpegprofile", dir.write("p3.jpg", jpeg)},
                                      "", home.shell());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "false\nRangeError: zirn: profileOf is not a JPEG whose profile this module applies "
            "(see jpegProfileApplies)\n");
}

}  // namespace
}  // namespace zirn_test
