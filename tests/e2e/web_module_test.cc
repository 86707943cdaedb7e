// zirn's JavaScript module (build/web/zirn.mjs, zirn.cjs and their declarations) as web
// developers take it: packed as its package, installed by npm, bundled by the bundlers of
// tests/web/bundlers (webpack, Rollup, Vite, esbuild; installed from its lock file by
// scripts/install-deps --tests), the bundles run in Node and in a Web Worker of headless
// Chromium, require()d, and type-checked by tsc.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/support.h"

namespace zirn_test {
namespace {

const std::string kWebDir = ZIRN_WEB_DIR;
const std::string kBundlers = std::string(ZIRN_SOURCE_DIR) + "/tests/web/bundlers";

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

}  // namespace
}  // namespace zirn_test
