// The bounds a decoding worker lives in, which the kernel keeps: limits on its memory,
// CPU time, files and core dumps, no new privileges, and a system-call filter that allows
// what decoding from descriptors already open needs and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace images {

struct SandboxLimits {
  // Memory the decoding may take beyond what the process had when it began (MiB), and
  // how many threads' stacks to allow for on top of that.
  int memory_mib = 256;
  int threads = 1;
  int cpu_seconds = 60;  // for each input
};

// Folders the worker may read files beneath (Landlock), made once by the forking
// process: those of the fonts (an SVG's text) and of fontconfig's caches. Invalid where
// the kernel has no Landlock: the worker then opens no file at all.
class ReadableFolders {
 public:
  // Nothing readable when `folders` is empty.
  explicit ReadableFolders(const std::vector<std::string>& folders);
  ReadableFolders(const ReadableFolders&) = delete;
  ReadableFolders& operator=(const ReadableFolders&) = delete;
  ~ReadableFolders();
  [[nodiscard]] int fd() const { return ruleset_; }

 private:
  int ruleset_ = -1;
};

// The fonts' folders and fontconfig's caches, its configuration loaded first (so that a
// worker finds it loaded).
[[nodiscard]] std::vector<std::string> font_folders();

// ImageMagick's configuration (its security policy among it) and its coders' modules,
// which it loads as it meets each format: for the untrusted loaders, when allowed.
[[nodiscard]] std::vector<std::string> imagemagick_folders();

// Whether the build runs under a sanitizer, whose runtime reserves terabytes of address
// space and needs system calls of its own: such a worker gets no memory limit and a
// wider filter.
[[nodiscard]] bool under_sanitizer();

// Confines the calling process, which must be single-threaded, for the rest of its life.
// Empty on success, else what failed (the process must then not decode).
// `readable_ruleset`: a ReadableFolders' descriptor, or -1: no file is opened at all.
// CPU time is left to limit_cpu, input by input.
[[nodiscard]] std::string enter_sandbox(const SandboxLimits& limits, int readable_ruleset);

// Lets process `pid`, which has used `used_us` of CPU time, use `seconds` more before
// SIGXCPU. Empty on success, else what failed.
[[nodiscard]] std::string limit_cpu(pid_t pid, std::uint64_t used_us, int seconds);

}  // namespace images
