// The layering check: every include in the program's own code, in any form
// (`"picture/frame.h"`, `<picture/frame.h>`, `"../picture/frame.h"`, `"frame.h"`, with
// spaces after the `#`), is resolved to the file it names, and that file must belong to
// the including file's target or to a target it links, directly or through others. The
// targets, their sources and their links are the build's own, written by CMake to
// layering.txt. The drawing of the layers in docs/architecture.md is checked against the
// same graph.
//
// Usage: check_layering LAYERING.TXT SOURCE_ROOT [DRAWING.md]
// Prints one line per broken include, and the drawing DRAWING.md should hold when it
// differs; exit status 0 when all is well, 1 otherwise, 2 for a usage error.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Target {
  std::string name;
  std::string type;                  // STATIC_LIBRARY, MODULE_LIBRARY, EXECUTABLE
  std::vector<std::string> sources;  // relative to the source root
  std::vector<std::string> links;    // the targets of layering.txt it links directly
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// One target a line: name, type, sources and links, tab-separated; lists by ';'.
std::vector<Target> read_targets(const fs::path& file, const fs::path& root) {
  std::vector<Target> targets;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 4) continue;
    Target t{fields[0], fields[1], {}, split(fields[3], ';')};
    for (const std::string& s : split(fields[2], ';')) {
      fs::path p(s);
      if (p.is_absolute()) p = p.lexically_relative(root);
      t.sources.push_back(p.lexically_normal().generic_string());
    }
    targets.push_back(std::move(t));
  }
  return targets;
}

// Which target each file of the program's own code belongs to: its sources; the header
// beside each source; any other header in a folder, the library with most sources there.
std::map<std::string, std::string> owners(const std::vector<Target>& targets,
                                          const fs::path& root) {
  std::map<std::string, std::string> owner;
  std::map<std::string, std::map<std::string, int>> in_folder;  // folder -> target -> count
  for (const Target& t : targets)
    for (const std::string& s : t.sources) {
      owner[s] = t.name;
      const fs::path header = fs::path(s).replace_extension(".h");
      if (fs::exists(root / header)) owner[header.generic_string()] = t.name;
      in_folder[fs::path(s).parent_path().generic_string()][t.name] +=
          t.type == "STATIC_LIBRARY" ? 1000 : 1;
    }
  for (const auto& [folder, counts] : in_folder) {
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".h" || name.ends_with("_test.h")) continue;
      owner.try_emplace((fs::path(folder) / name).generic_string(), most->first);
    }
  }
  return owner;
}

// Each target and every target it reaches through its links.
std::map<std::string, std::set<std::string>> reach(const std::vector<Target>& targets) {
  std::map<std::string, const Target*> by_name;
  for (const Target& t : targets) by_name[t.name] = &t;
  std::map<std::string, std::set<std::string>> reached;
  for (const Target& t : targets) {
    std::set<std::string>& seen = reached[t.name];
    std::vector<std::string> todo{t.name};
    while (!todo.empty()) {
      const std::string n = todo.back();
      todo.pop_back();
      if (!seen.insert(n).second || by_name.count(n) == 0) continue;
      for (const std::string& l : by_name[n]->links) todo.push_back(l);
    }
  }
  return reached;
}

// The file an include names, relative to the root; none for a file outside the source
// tree (the system's and the libraries' headers). A quoted name is looked for beside the
// including file first, as the compiler does, then from the root, like every bracketed one.
std::optional<std::string> resolve(const fs::path& root, const std::string& from, bool quoted,
                                   const std::string& name) {
  std::vector<fs::path> tries;
  if (quoted) tries.push_back(fs::path(from).parent_path() / name);
  tries.emplace_back(name);
  for (const fs::path& t : tries) {
    const fs::path relative = t.lexically_normal();
    if (relative.empty() || *relative.begin() == "..") continue;
    if (fs::is_regular_file(root / relative)) return relative.generic_string();
  }
  return std::nullopt;
}

// The layers as docs/architecture.md draws them: each target, after the ones it links, with them.
std::string drawing(const std::vector<Target>& targets) {
  auto shown = [](const std::string& name) {
    return name.starts_with("zirn_") ? name.substr(5) : name;
  };
  std::vector<const Target*> order;
  std::set<std::string> placed;
  while (order.size() < targets.size()) {
    const std::size_t before = order.size();
    for (const Target& t : targets) {
      if (placed.count(t.name) != 0) continue;
      if (std::all_of(t.links.begin(), t.links.end(),
                      [&](const std::string& l) { return placed.count(l) != 0; })) {
        order.push_back(&t);
        placed.insert(t.name);
      }
    }
    if (order.size() == before) break;  // a circle: reported by the caller
  }
  std::string out;
  for (const Target* t : order) {
    std::string links;
    for (const std::string& l : t->links) links += (links.empty() ? "" : ", ") + shown(l);
    std::string line = "    " + (links.empty() ? std::string("-") : links);
    line.resize(std::max<std::size_t>(line.size() + 1, 36), ' ');
    out += line + "<- " + shown(t->name) + "\n";
  }
  return out;
}

constexpr std::string_view kBegin = "<!-- layers: drawn by tests/layering/check_layering -->\n";
constexpr std::string_view kEnd = "<!-- end of layers -->\n";

}  // namespace

namespace {

int check(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: check_layering LAYERING.TXT SOURCE_ROOT [DRAWING.md]\n";
    return 2;
  }
  const fs::path root = fs::absolute(argv[2]).lexically_normal();
  const std::vector<Target> targets = read_targets(argv[1], root);
  if (targets.empty()) {
    std::cerr << "check_layering: no targets in " << argv[1] << "\n";
    return 2;
  }
  const std::map<std::string, std::string> owner = owners(targets, root);
  const std::map<std::string, std::set<std::string>> reached = reach(targets);
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  int broken = 0;
  for (const auto& [file, target] : owner) {
    std::ifstream in(root / file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::optional<std::string> named = resolve(root, file, m[1] == "\"", m[2]);
      if (!named) continue;
      const auto of = owner.find(*named);
      if (of == owner.end()) {
        std::cerr << file << ":" << number << ": includes " << *named
                  << ", which belongs to no target " << target << " links\n";
        ++broken;
      } else if (reached.at(target).count(of->second) == 0) {
        std::cerr << file << ":" << number << ": includes " << *named << " (of " << of->second
                  << "), which " << target << " does not link\n";
        ++broken;
      }
    }
  }
  const std::string drawn = drawing(targets);
  if (std::count(drawn.begin(), drawn.end(), '\n') != static_cast<long>(targets.size())) {
    std::cerr << "check_layering: the targets' links make a circle\n";
    ++broken;
  }
  if (argc == 4) {
    std::ifstream in(argv[3]);
    const std::string document((std::istreambuf_iterator<char>(in)), {});
    const std::size_t begin = document.find(kBegin), end = document.find(kEnd);
    const std::string held =
        begin == std::string::npos || end == std::string::npos || end < begin
            ? std::string()
            : document.substr(begin + kBegin.size(), end - begin - kBegin.size());
    if (held != "\n" + drawn + "\n") {
      std::cerr << argv[3] << ": the drawing of the layers is not the build's; it should be:\n"
                << kBegin << "\n"
                << drawn << "\n"
                << kEnd;
      ++broken;
    }
  }
  if (broken == 0)
    std::cout << "check_layering: " << owner.size() << " files of " << targets.size()
              << " targets include only what their targets link\n";
  return broken == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A file that cannot be read, or a name the file system refuses, is one line.
  try {
    return check(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "check_layering: " << e.what() << "\n";
    return 2;
  }
}
