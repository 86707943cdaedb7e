// The zip and the MSI under wine: the zip's programs run from wherever it is unpacked and
// need only Windows's own DLLs; the MSI installs for the machine, registers what it says,
// and its removal leaves the files and the registry as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"
#include "tests/windows/wine.h"

namespace zirn_test {
namespace {

namespace fs = std::filesystem;

std::string zip() { return windows_build_file("zirn-" + windows_version() + "-windows-x64.zip"); }
std::string msi() { return windows_build_file("zirn-" + windows_version() + "-x64.msi"); }

// What the probe that makes the thumbnail handler as Explorer does (by .pic's ShellEx
// names and the CLSID, from the registry) says of a picture at 256: its status (4 when no
// handler is registered) and the bitmap's size.
std::string thumbnail_of(const WinePrefix& wine, const std::string& picture) {
  const std::string out = wine.files().file("thumbnail");
  const ProgramResult r =
      wine.run({windows_build_file("windows/shell/shell_thumbnail_probe.exe"),
                WinePrefix::windows_path(picture), "256", WinePrefix::windows_path(out)});
  std::string said = "status " + std::to_string(r.status);
  if (r.status != 0) return said;
  const std::string bytes = read_file(out);
  const std::size_t end = bytes.find('\n');
  if (end == std::string::npos) return said + ", no size";
  return said + ", " + bytes.substr(0, end) + ", " + std::to_string(bytes.size() - end - 1) +
         " bytes";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The DLLs a program imports, in lower case (objdump's "DLL Name:" lines).
std::set<std::string> imported_dlls(const std::string& program) {
  const ProgramResult r = run_program({"x86_64-w64-mingw32-objdump", "-p", program});
  std::set<std::string> dlls;
  for (std::string line : lines_of(r.out)) {
    const std::size_t at = line.find("DLL Name: ");
    if (at == std::string::npos) continue;
    line = line.substr(at + 10);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    dlls.insert(line);
  }
  return dlls;
}

TEST(WindowsZip, UnpackedProgramsRunWithWindowsAlone) {
  const std::string archive = zip();
  TempDir dir;
  ASSERT_TRUE(run_command("cd '" + dir.path() + "' && unzip -q '" + archive + "'"));
  const std::string top = dir.file("zirn-" + windows_version() + "-windows-x64");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(top)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {
      "LICENSE.txt",      "README.txt",         "zirn-convert-decoder.exe",
      "zirn-convert.exe", "zirn-thumbnail.dll", "zirn-view.exe"};
  EXPECT_EQ(names, expected);
  // Only DLLs that every 64-bit Windows has: no compiler's runtime beside them.
  const std::set<std::string> system = {
      "kernel32.dll", "msvcrt.dll",  "ole32.dll",    "oleaut32.dll", "user32.dll",
      "gdi32.dll",    "shell32.dll", "shlwapi.dll",  "advapi32.dll", "windowscodecs.dll",
      "propsys.dll",  "shcore.dll",  "comctl32.dll", "uxtheme.dll",  "dwmapi.dll"};
  for (const std::string& n : names) {
    if (!n.ends_with(".exe") && !n.ends_with(".dll")) continue;
    for (const std::string& dll : imported_dlls(top + "/" + n))
      EXPECT_TRUE(system.count(dll) == 1 || dll.starts_with("api-ms-win-"))
          << n << " needs " << dll;
  }
  // Run from where it was unpacked.
  const WinePrefix wine;
  ProgramResult r = wine.run({top + "/zirn-convert.exe", "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zirn-convert " + windows_version() + "\n");
  dir.write("a.pic", pattern_picture(2));
  r = wine.run({top + "/zirn-convert.exe", "a.pic", "a.png"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_program({convert_binary(), "a.pic", "l.png"}, dir.path()).status, 0);
  EXPECT_EQ(read_file(dir.file("a.png")), read_file(dir.file("l.png")));
}

constexpr const char* kEnvironment =
    R"(HKLM\System\CurrentControlSet\Control\Session Manager\Environment)";
constexpr const char* kClsid = R"(HKCR\CLSID\{d2dac02b-04a4-4723-9c52-c6da8a7de71c})";

// The registry's machine and classes hives as reg export writes them (UTF-16, whose text
// here is ASCII): each key with its values.
using Registry = std::map<std::string, std::set<std::string>>;
Registry registry_of(const WinePrefix& wine, const TempDir& dir, const std::string& name) {
  Registry keys;
  for (const std::string hive : {"HKLM", "HKCR"}) {
    const std::string file = dir.file(name + "-" + hive + ".reg");
    EXPECT_EQ(wine.run({"reg", "export", hive, WinePrefix::windows_path(file), "/y"}).status, 0);
    std::string text = read_file(file);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    std::string key;
    for (const std::string& line : lines_of(text)) {
      if (line.starts_with("[")) {
        key = line;
        keys[key];
      } else if (!line.empty() && !key.empty()) {
        keys[key].insert(line);
      }
    }
  }
  return keys;
}

// What wine itself changes at every start, whatever was installed: its display driver's
// keys and the drivers' dates.
bool wines_own(const std::string& key) {
  return key.find("\\Control\\Video\\{") != std::string::npos;
}
void drop_wines_own(Registry& keys) {
  for (auto it = keys.begin(); it != keys.end();) {
    if (wines_own(it->first)) {
      it = keys.erase(it);
      continue;
    }
    std::erase_if(it->second,
                  [](const std::string& v) { return v.starts_with("\"DriverDateData\""); });
    ++it;
  }
}

// The files below C:\, as names relative to it.
std::set<std::string> files_below(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(e.path(), folder).generic_string());
  return names;
}

TEST(WindowsMsi, InstallsAndIsRemovedWithoutATrace) {
  const std::string package = msi();
  const WinePrefix wine;
  TempDir dir;
  const std::string folder = wine.drive_c() + "/Program Files/zirn";
  const std::string path_before = wine.registry_value(kEnvironment, "PATH");
  ASSERT_FALSE(path_before.empty());
  Registry registry_before = registry_of(wine, dir, "before");
  const std::set<std::string> files_before = files_below(wine.drive_c());
  const std::string picture = wine.files().write("a.pic", pattern_picture(3));
  EXPECT_EQ(thumbnail_of(wine, picture), "status 4");

  ProgramResult r = wine.run({"msiexec", "/i", WinePrefix::windows_path(package), "/qn"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(folder + "/zirn-convert.exe"));
  EXPECT_TRUE(fs::exists(folder + "/zirn-convert-decoder.exe"));
  EXPECT_TRUE(fs::exists(folder + "/README.txt"));
  EXPECT_TRUE(fs::exists(folder + "/LICENSE.txt"));
  // The folder first on the system's PATH, the rest as it was.
  EXPECT_EQ(wine.registry_value(kEnvironment, "PATH"), "C:\\Program Files\\zirn\\;" + path_before);
  // A new process finds the converter by its name.
  r = wine.run({"cmd", "/c", "zirn-convert --version"});
  EXPECT_EQ(r.out, "zirn-convert " + windows_version() + "\n") << r.err;
  EXPECT_EQ(wine.registry_value(std::string(kClsid) + "\\InprocServer32", ""),
            "C:\\Program Files\\zirn\\zirn-thumbnail.dll");
  EXPECT_EQ(wine.registry_value(std::string(kClsid) + "\\InprocServer32", "ThreadingModel"),
            "Apartment");
  EXPECT_EQ(wine.registry_value(R"(HKCR\.pic\ShellEx\{e357fccd-a995-4576-b01f-234630154e96})", ""),
            "{d2dac02b-04a4-4723-9c52-c6da8a7de71c}");
  EXPECT_EQ(wine.registry_value(R"(HKCR\zirn.picture\shell\open\command)", ""),
            "\"C:\\Program Files\\zirn\\zirn-view.exe\" \"%1\"");
  EXPECT_TRUE(fs::exists(folder + "/zirn-thumbnail.dll"));
  EXPECT_TRUE(fs::exists(folder + "/zirn-view.exe"));
  // The handler the MSI registered, made by its CLSID as Explorer makes it: the whole
  // picture within 256, in 32-bit pixels (shell_thumbnail_test compares them).
  EXPECT_EQ(thumbnail_of(wine, picture), "status 0, 256 240, 245760 bytes");

  r = wine.run({"msiexec", "/x", WinePrefix::windows_path(package), "/qn"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(wine.registry_value(kEnvironment, "PATH"), path_before);
  EXPECT_FALSE(wine.has_key(kClsid));
  EXPECT_FALSE(wine.has_key(R"(HKCR\.pic)"));
  EXPECT_FALSE(wine.has_key(R"(HKCR\zirn.picture)"));
  EXPECT_EQ(thumbnail_of(wine, picture), "status 4");
  // Every file as it was, but Windows Installer's own folder for the packages it has
  // installed, which every Windows has, and which it leaves empty.
  std::set<std::string> files_after = files_below(wine.drive_c());
  EXPECT_TRUE(fs::is_empty(wine.drive_c() + "/windows/Installer"));
  files_after.erase("windows/Installer");
  EXPECT_EQ(files_after, files_before);
  // Every key and value as it was, but wine's own changes and Windows Installer's empty
  // keys for the packages it knows (every Windows has them).
  Registry registry_after = registry_of(wine, dir, "after");
  drop_wines_own(registry_before);
  drop_wines_own(registry_after);
  for (auto it = registry_after.begin(); it != registry_after.end();) {
    const bool installers = it->first.find("\\Installer") != std::string::npos;
    if (installers && it->second.empty() && registry_before.count(it->first) == 0)
      it = registry_after.erase(it);
    else
      ++it;
  }
  for (const auto& [key, values] : registry_after) {
    const auto was = registry_before.find(key);
    EXPECT_TRUE(was != registry_before.end()) << "a key was left: " << key;
    if (was != registry_before.end()) {
      EXPECT_EQ(values, was->second) << key;
    }
  }
  for (const auto& [key, values] : registry_before)
    EXPECT_EQ(registry_after.count(key), 1U) << "a key was removed: " << key;
}

}  // namespace
}  // namespace zirn_test
