// Running the Windows build's programs under wine for the tests (ctest -L windows): each
// test's own wine prefix, copied from one made once per build folder, so that nothing one
// test installs or registers is seen by another, and the Windows build's files found in
// the folder make windows builds (ZIRN_WINDOWS_BUILD).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/support.h"

#ifndef ZIRN_WINE64
#error "ZIRN_WINE64: the wine64 that runs the programs"
#endif

namespace zirn_test {

// The Windows build folder's file `relative` ("windows/convert/zirn-convert.exe"); fails
// the test with what to do when the Windows build is not there.
std::string windows_build_file(const std::string& relative);
// The project's version, as the Windows packages are named after it.
std::string windows_version();

// How long a program that should end at once may run before it is taken to hang: a
// backstop many times what the slowest run takes, never what decides a passing test.
inline constexpr std::chrono::seconds kHangBackstop{120};

// A wine prefix of the test's own, with a HOME of its own: made by hard-linking the
// build's template prefix (made at first use, under a lock, by wineboot) and copying its
// registry files, which wine rewrites. Its wineserver is ended and the folder removed at
// the end of the scope.
class WinePrefix {
 public:
  // `display`: the X display (an Xvfb of the test's own) its windows go to; none given,
  // the environment's is left as it is.
  explicit WinePrefix(std::string display = {});
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  [[nodiscard]] const std::string& path() const { return prefix_; }
  // Where C:\ is, for looking at what a program wrote there.
  [[nodiscard]] std::string drive_c() const { return prefix_ + "/drive_c"; }
  // A Linux path as the Windows programs name it (Z:\...).
  [[nodiscard]] static std::string windows_path(const std::string& path);
  // Runs wine64 with `args` (a Windows program and its arguments; "msiexec", "reg" and
  // the like are wine's own), in `cwd` when given, standard input from the file `input`
  // when given, and waits for the prefix's other processes to end.
  [[nodiscard]] ProgramResult run(const std::vector<std::string>& args, const std::string& cwd = "",
                                  const std::string& input = "") const;
  // Runs `args` as run() does, in files(), but without waiting for the prefix's other
  // programs (a window stays open beside the probe that drives it); with `backstop`, a
  // program still running after that long is ended (status 124).
  [[nodiscard]] ProgramResult run_beside(const std::vector<std::string>& args,
                                         std::chrono::seconds backstop = {}) const;
  // Ends the prefix's programs now (what a hung window needs), and waits until its
  // wineserver, which writes the registry's files as it goes, is gone.
  void end() const;
  // The test's own folder, beside the prefix, for the files it hands the programs.
  [[nodiscard]] const TempDir& files() const { return dir_; }
  // Shell text that exports this prefix's environment (WINEPREFIX, WINEDEBUG, HOME...)
  // for a command of the test's own, such as a pipe into a program.
  [[nodiscard]] std::string shell() const;
  // The wine64 that runs the programs.
  [[nodiscard]] static std::string wine64() { return ZIRN_WINE64; }
  // A value of the registry, as `reg query KEY /v NAME` (or /ve for the default, NAME
  // empty) prints it; empty when the key or value is not there.
  [[nodiscard]] std::string registry_value(const std::string& key, const std::string& name) const;
  // Whether the registry has the key.
  [[nodiscard]] bool has_key(const std::string& key) const;

 private:
  ProgramHome home_;
  TempDir dir_;
  std::string prefix_;
  std::string display_;
};

}  // namespace zirn_test
