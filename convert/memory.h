// How much memory a run may take now, and so how many files it converts at once: the
// lower of what the system could give (MemAvailable) and what the memory cgroups the
// process runs in leave it (each one's limit less its usage, at its own level and every
// level above it), read from /proc and the cgroup file systems, version 2 and version 1.
// Sizes are in bytes.
#pragma once

#include <optional>
#include <string>

namespace convert {

// The system's files, read by their absolute names under a root: "" for the real ones;
// a test's folder that stands for "/" for a fake /proc and cgroup tree.
class SystemFiles {
 public:
  explicit SystemFiles(std::string root = "") : root_(std::move(root)) {}
  // The whole file; none when it cannot be read.
  [[nodiscard]] std::optional<std::string> read(const std::string& absolute) const;

 private:
  std::string root_;
};

// The bytes the run may take now; none when nothing says (no MemAvailable, no limit).
[[nodiscard]] std::optional<long long> available_memory(const SystemFiles& files = SystemFiles());

// Files at once: `asked`, or one per core when 0; never more than `available` bytes hold at
// `budget_mib` MiB each, and never fewer than one.
[[nodiscard]] int jobs_within(int asked, unsigned cores, int budget_mib,
                              std::optional<long long> available);

}  // namespace convert
