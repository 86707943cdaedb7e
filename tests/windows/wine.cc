// The wine prefixes: one template per build folder, a copy for each test.
#include "tests/windows/wine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "posix/unique_fd.h"
#include "tests/support/png_decode.h"

#ifndef ZIRN_WINDOWS_BUILD
#error "ZIRN_WINDOWS_BUILD: the Windows build folder"
#endif

namespace zirn_test {
namespace fs = std::filesystem;

namespace {

// Single quotes keep the shell from reading anything inside them, so only a quote itself needs
// care: it closes the string, adds an escaped quote and opens it again. it's becomes 'it'\''s',
// and an empty string becomes '', still one word.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The template prefix, made once: wineboot's first start of a prefix takes seconds.
// Made under a lock, so that tests started at once wait for the one that makes it.
std::string template_prefix() {
  std::string folder = ZIRN_WINE_TEMPLATE;
  // The marker is written last, so a folder without it was left half made and is built again from
  // nothing.
  const std::string made = folder + "/.zirn-made";
  // Held until the end of the scope; closing the file lets the lock go.
  const posix::UniqueFd lock(
      ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
    throw std::runtime_error("no lock for " + folder);
  // Looked at only with the lock held: a test that waited for the maker finds the marker here and
  // skips the boot.
  if (!fs::exists(made)) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Assignments before a command hold for that command alone, so this text, with its closing
    // space, goes before both wineboot and wineserver. The empty override turns mscoree and mshtml
    // off.
    const std::string env = "WINEPREFIX=" + shell_quoted(folder) +
                            " WINEDEBUG=-all WINEDLLOVERRIDES=" + shell_quoted("mscoree,mshtml=") +
                            " ";
    // The wait for wineserver matters: the registry files must be fully written before a test
    // copies them.
    const bool booted = run_command(env + shell_quoted(ZIRN_WINE64) +
                                    " wineboot -i >/dev/null 2>&1 && " + env + "wineserver -w");
    if (!booted) throw std::runtime_error("wineboot could not make a prefix in " + folder);
    run_command("touch " + shell_quoted(made));
  }
  return folder;
}

}  // namespace

std::string windows_build_file(const std::string& relative) {
  std::string path = std::string(ZIRN_WINDOWS_BUILD) + "/" + relative;
  if (!fs::exists(path))
    throw std::runtime_error(path +
                             " is not there: build the Windows programs first (make windows), or "
                             "point -DZIRN_WINDOWS_BUILD at their build folder");
  return path;
}

std::string windows_version() { return ZIRN_VERSION; }

WinePrefix::WinePrefix(std::string display)
    : prefix_(dir_.file("prefix")), display_(std::move(display)) {
  // A .reg file is at first a link to the template's own. --remove-destination unlinks it before
  // copying, so what wine later writes there stays in this prefix. Hard links need both folders on
  // one file system.
  const std::string from = template_prefix();
  // The files hard-linked (wine never writes into its DLLs), the registry copied.
  if (!run_command("cp -al " + shell_quoted(from) + " " + shell_quoted(prefix_) + " && cd " +
                   shell_quoted(prefix_) + " && for f in *.reg; do cp --remove-destination " +
                   shell_quoted(from) + "/\"$f\" \"$f\"; done"))
    throw std::runtime_error("could not copy the wine prefix " + from);
}

WinePrefix::~WinePrefix() { end(); }

void WinePrefix::end() const {
  // The semicolon lets the wait run even when the kill finds no server.
  run_command(shell() + " wineserver -k >/dev/null 2>&1; wineserver -w");
}

// Expects an absolute path: /tmp/a.pic becomes Z:\tmp\a.pic.
std::string WinePrefix::windows_path(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// Each part ends in a semicolon, so callers can append a command directly.
std::string WinePrefix::shell() const {
  // Names in UTF-8 whatever the test's own locale: wine turns arguments into UTF-16 by it.
  std::string out = home_.shell() + " export WINEPREFIX=" + shell_quoted(prefix_) +
                    " WINEDEBUG=-all WINEDLLOVERRIDES=" + shell_quoted("mscoree,mshtml=") +
                    " LANG=C.UTF-8 LC_ALL=C.UTF-8;";
  if (!display_.empty())
    out += " export DISPLAY=" + shell_quoted(display_) + "; unset WAYLAND_DISPLAY;";
  return out;
}

ProgramResult WinePrefix::run(const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& input) const {
  std::vector<std::string> argv = {ZIRN_WINE64};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string prefix = shell();
  // exec without a command redirects the shell's own input, which the program then inherits.
  if (!input.empty()) prefix += " exec <" + shell_quoted(input) + ";";
  ProgramResult r = run_program(argv, cwd, prefix);
  // What the program started (an installer's service) is done too.
  run_command(shell() + " wineserver -w");
  return r;
}

ProgramResult WinePrefix::run_beside(const std::vector<std::string>& args,
                                     std::chrono::seconds backstop) const {
  std::vector<std::string> argv;
  // Zero, the default, leaves timeout out, and the program may run without limit.
  if (backstop.count() > 0) argv = {"timeout", std::to_string(backstop.count())};
  argv.emplace_back(ZIRN_WINE64);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir_.path(), shell());
}

std::string WinePrefix::registry_value(const std::string& key, const std::string& name) const {
  std::vector<std::string> args = {"reg", "query", key};
  if (name.empty()) {
    args.emplace_back("/ve");
  } else {
    args.emplace_back("/v");
    args.push_back(name);
  }
  const ProgramResult r = run(args);
  if (r.status != 0) return "";
  // "    NAME    REG_SZ    VALUE"
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? r.out.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t type = line.find("    REG_");
    if (type == std::string::npos) continue;
    // Starts past the four spaces before REG_, or it would find those again. In "    Path
    // REG_SZ    C:\a" type is 8, the search from 12 stops at 18, and the value begins at 22. Later
    // runs of spaces stay in the value.
    const std::size_t value = line.find("    ", type + 4);
    return value == std::string::npos ? std::string() : line.substr(value + 4);
  }
  return "";
}

bool WinePrefix::has_key(const std::string& key) const {
  // Any failure of reg counts as no key.
  return run({"reg", "query", key}).status == 0;
}

}  // namespace zirn_test
