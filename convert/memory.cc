// The memory a run may take: /proc/meminfo, /proc/self/cgroup and /proc/self/mountinfo
// say where to look, and the memory cgroups' own files say how much is left.
#include "convert/memory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace convert {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// A whole number of bytes as the kernel writes one; none for "max" or anything else.
std::optional<long long> number_in(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
  return n;
}

// MemAvailable, which the kernel gives in kB.
std::optional<long long> mem_available(const SystemFiles& files) {
  const std::optional<std::string> meminfo = files.read("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  for (const std::string& line : lines_of(*meminfo)) {
    const std::vector<std::string> words = words_of(line);
    if (words.size() >= 2 && words[0] == "MemAvailable:")
      if (const std::optional<long long> kb = number_in(words[1])) return *kb * 1024;
  }
  return std::nullopt;
}

// mountinfo writes a space, a tab, a newline and a backslash in a path as \ooo.
std::string unescaped(const std::string& field) {
  std::string s;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits(field.data() + i + 1, 3);
      int code = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, code, 8);
      if (error == std::errc() && end == digits.data() + 3) {
        s += static_cast<char>(code);
        i += 3;
        continue;
      }
    }
    s += field[i];
  }
  return s;
}

bool in_list(const std::string& list, std::string_view word) {
  std::istringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (item == word) return true;
  return false;
}

// A mounted cgroup hierarchy: where it is mounted, and which of its cgroups is its top
// there (not "/" where a container was given its own cgroup as the whole tree).
struct Hierarchy {
  std::string root;
  std::string mount_point;
};

// The mounts of the memory hierarchies: version 2's (cgroup2) and version 1's memory
// controller (cgroup, with "memory" among its options).
std::vector<std::pair<bool, Hierarchy>> memory_mounts(const SystemFiles& files) {
  std::vector<std::pair<bool, Hierarchy>> mounts;  // (version 2, where)
  const std::optional<std::string> mountinfo = files.read("/proc/self/mountinfo");
  if (!mountinfo) return mounts;
  for (const std::string& line : lines_of(*mountinfo)) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> w = words_of(line);
    const auto dash = std::find(w.begin(), w.end(), "-");
    if (w.size() < 5 || dash == w.end() || w.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const Hierarchy h{unescaped(w[3]), unescaped(w[4])};
    if (type == "cgroup2") mounts.emplace_back(true, h);
    if (type == "cgroup" && in_list(dash[3], "memory")) mounts.emplace_back(false, h);
  }
  return mounts;
}

// What the cgroup at `folder` and those above it, up to `top`, leave: the least of each
// one's limit less its usage; none when none of them has a limit.
std::optional<long long> headroom(const SystemFiles& files, std::string folder,
                                  const std::string& top, bool version2) {
  const char* limit_file = version2 ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usage_file = version2 ? "/memory.current" : "/memory.usage_in_bytes";
  std::optional<long long> least;
  for (;;) {
    const std::optional<std::string> limit_text = files.read(folder + limit_file);
    const std::optional<std::string> usage_text = files.read(folder + usage_file);
    const std::optional<long long> limit = limit_text ? number_in(*limit_text) : std::nullopt;
    const std::optional<long long> usage = usage_text ? number_in(*usage_text) : std::nullopt;
    if (limit && usage) {
      const long long left = std::max(0LL, *limit - *usage);
      least = least ? std::min(*least, left) : left;
    }
    if (folder.size() <= top.size()) break;
    folder.resize(std::max(folder.rfind('/'), top.size()));
  }
  return least;
}

// What the process's own memory cgroups leave it, the least of them.
std::optional<long long> cgroup_headroom(const SystemFiles& files) {
  const std::optional<std::string> cgroups = files.read("/proc/self/cgroup");
  if (!cgroups) return std::nullopt;
  const std::vector<std::pair<bool, Hierarchy>> mounts = memory_mounts(files);
  std::optional<long long> least;
  for (const std::string& line : lines_of(*cgroups)) {
    // HIERARCHY:CONTROLLERS:PATH; version 2's is "0::PATH".
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const bool version2 = line.substr(0, first) == "0" && controllers.empty();
    if (!version2 && !in_list(controllers, "memory")) continue;
    for (const auto& [mount_version2, h] : mounts) {
      if (mount_version2 != version2) continue;
      // The path from the hierarchy's top; a cgroup outside what is mounted is not seen.
      std::string below;
      if (h.root == "/") {
        below = path == "/" ? "" : path;
      } else if (path == h.root || path.starts_with(h.root + "/")) {
        below = path.substr(h.root.size());
      } else {
        continue;
      }
      if (const std::optional<long long> left =
              headroom(files, h.mount_point + below, h.mount_point, version2))
        least = least ? std::min(*least, *left) : *left;
      break;
    }
  }
  return least;
}

}  // namespace

std::optional<std::string> SystemFiles::read(const std::string& absolute) const {
  std::ifstream in(root_ + absolute, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<long long> available_memory(const SystemFiles& files) {
  const std::optional<long long> system = mem_available(files);
  const std::optional<long long> cgroup = cgroup_headroom(files);
  if (system && cgroup) return std::min(*system, *cgroup);
  return system ? system : cgroup;
}

int jobs_within(int asked, unsigned cores, int budget_mib, std::optional<long long> available) {
  int jobs = asked > 0 ? asked : static_cast<int>(std::max(cores, 1U));
  const long long per_job = static_cast<long long>(budget_mib) << 20;
  if (available && per_job > 0)
    jobs = static_cast<int>(std::min<long long>(jobs, *available / per_job));
  return std::max(1, jobs);
}

}  // namespace convert
