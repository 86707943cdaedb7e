// zirn's JavaScript module (build/web/zirn.mjs, zirn.cjs and their declarations) as web
// developers take it: packed as its package, installed by npm, bundled by the bundlers of
// tests/web/bundlers (webpack, Rollup, Vite, esbuild; installed from its lock file by
// scripts/install-deps --tests), the bundles run in Node and in a Web Worker of headless
// Chromium, require()d, and type-checked by tsc. Its PNGs, against the built zirn-convert's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

const std::string kWebDir = ZIRN_WEB_DIR;
const std::string kBundlers = std::string(ZIRN_SOURCE_DIR) + "/tests/web/bundlers";
const std::string kModuleDriver = std::string(ZIRN_SOURCE_DIR) + "/tests/web/module.mjs";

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

}  // namespace
}  // namespace zirn_test
