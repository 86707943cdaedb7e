// The memory a run may take, read from fake /proc and cgroup trees: the lower of
// MemAvailable and what each memory cgroup the process is in leaves, at its own level and
// above, for version 2 and version 1, with the hierarchy mounted whole or from a
// container's own cgroup; and the files at once that memory holds.
#include "convert/memory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace convert {
namespace {

// Each case builds a small tree of files in a temporary folder and has available_memory read that
// folder in place of the system's root, so its result does not depend on the machine. One table
// pairs the files with the exact number of bytes expected, or with no answer at all. A second test
// reads the real system, where only the presence and the sign of a figure can be checked. The last
// one covers jobs_within, which gets the available memory as a plain argument and so needs no
// files.
constexpr long long kMiB = 1LL << 20;

// The kB here are units of 1024 bytes: 16777216 kB is 16384 MiB, the figure the cases expect when
// no cgroup leaves less. The other lines hold different amounts, so that reading MemTotal or
// MemFree by mistake gives a wrong result.
const std::string kMeminfo16G =
    "MemTotal:       32000000 kB\nMemFree:         1000000 kB\n"
    "MemAvailable:   16777216 kB\nBuffers:           10000 kB\n";
// As a system with both versions mounts them (systemd's hybrid layout).
const std::string kHybridMounts =
    "25 30 0:23 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "26 25 0:24 / /sys/fs/cgroup/unified rw,nosuid shared:5 - cgroup2 cgroup2 rw\n"
    "31 25 0:29 / /sys/fs/cgroup/memory rw,nosuid shared:9 - cgroup cgroup rw,memory\n"
    "32 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
// The fourth field is the part of the hierarchy that is mounted and the fifth is where. With / as
// that part, the cgroup /box/job has its files in /sys/fs/cgroup/box/job.
const std::string kUnifiedMounts = "30 1 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";

struct Case {
  std::string name;
  // A file not in the map does not exist in the case's tree.
  std::map<std::string, std::string> files;  // absolute name: contents
  // In bytes. No value means that nothing could be learned, which differs from 0, no memory left.
  std::optional<long long> available;
};

TEST(AvailableMemory, IsTheLowerOfMemAvailableAndEachCgroupsLimitLessItsUsage) {
  // The expected figures are limit less usage, in MiB: 1024 - 256 = 768 for the first version 2
  // case, 512 - 200 = 312 where the parent has the limit, 1024 - 200 = 824 for version 1. A level
  // that says max sets no limit, whatever its usage. In the container case the process's path is
  // itself the mounted part, so its files lie directly in the mount point; for /elsewhere the same
  // files belong to another cgroup and their 100 MiB must not count. Usage over the limit gives 0,
  // never a negative number.
  const std::vector<Case> cases = {
      {"no cgroup", {{"/proc/meminfo", kMeminfo16G}}, 16384 * kMiB},
      {"version 2",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "0::/user.slice/run-1.scope\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/user.slice/run-1.scope/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/user.slice/run-1.scope/memory.current", "268435456\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/memory.current", "4000000000\n"}},
       768 * kMiB},
      {"version 2, the limit above",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "0::/box/job\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/box/job/memory.max", "max\n"},
        {"/sys/fs/cgroup/box/job/memory.current", "104857600\n"},
        {"/sys/fs/cgroup/box/memory.max", "536870912\n"},
        {"/sys/fs/cgroup/box/memory.current", "209715200\n"}},
       312 * kMiB},
      {"version 1, in a hybrid layout",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "9:cpu,cpuacct:/\n4:memory:/jobs/a\n0::/\n"},
        {"/proc/self/mountinfo", kHybridMounts},
        {"/sys/fs/cgroup/memory/jobs/a/memory.limit_in_bytes", "1073741824\n"},
        {"/sys/fs/cgroup/memory/jobs/a/memory.usage_in_bytes", "209715200\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "5000000000\n"}},
       824 * kMiB},
      {"version 1, a container's own cgroup mounted as the top",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "4:memory:/docker/c0ffee\n"},
        {"/proc/self/mountinfo",
         "31 25 0:29 /docker/c0ffee /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "2147483648\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "1073741824\n"}},
       1024 * kMiB},
      {"a mount point with a space",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", "30 1 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n"},
        {"/cg two/a/memory.max", "1048576000\n"},
        {"/cg two/a/memory.current", "0\n"}},
       1000 * kMiB},
      {"usage over the limit",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/a/memory.max", "104857600\n"},
        {"/sys/fs/cgroup/a/memory.current", "209715200\n"}},
       0},
      {"MemAvailable the lower",
       {{"/proc/meminfo", "MemAvailable:     102400 kB\n"},
        {"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/a/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/a/memory.current", "0\n"}},
       100 * kMiB},
      {"a cgroup outside what is mounted",
       {{"/proc/meminfo", kMeminfo16G},
        {"/proc/self/cgroup", "4:memory:/elsewhere\n"},
        {"/proc/self/mountinfo",
         "31 25 0:29 /docker/c0ffee /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "104857600\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "0\n"}},
       16384 * kMiB},
      {"a cgroup and no MemAvailable",
       {{"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", kUnifiedMounts},
        {"/sys/fs/cgroup/a/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/a/memory.current", "0\n"}},
       1024 * kMiB},
      {"nothing to read", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that no file of an earlier one is found; the last case depends
    // on an empty tree.
    const zirn_test::TempDir root;
    // The leading slash goes, so that /proc/meminfo becomes proc/meminfo, a name relative to the
    // temporary folder.
    for (const auto& [name, contents] : c.files) root.write(name.substr(1), contents);
    EXPECT_EQ(available_memory(SystemFiles(root.path())), c.available);
  }
}

TEST(AvailableMemory, ThisSystemSaysSomething) {
  // Without an argument it reads the running system.
  const std::optional<long long> available = available_memory();
  ASSERT_TRUE(available);
  // Zero is allowed: a cgroup may be at its limit.
  EXPECT_GE(*available, 0);
}

TEST(JobsWithin, AsManyAsAskedOrCoresAsMemoryHoldsAndAtLeastOne) {
  struct Jobs {
    int asked;
    unsigned cores;
    int budget_mib;
    std::optional<long long> available;
    int jobs;
  };
  // Memory holds available / budget files, rounded down: 600 / 256 gives 2, and 16384 / 256 gives
  // 64, more than the 15 cores. An asked count of 0 leaves the choice to the cores, and unknown
  // memory sets no bound. Zero cores still give one job.
  for (const Jobs& j : std::vector<Jobs>{
           {0, 15, 256, 1024 * kMiB, 4},    // a 1 GiB cgroup at the default budget
           {0, 15, 256, 16384 * kMiB, 15},  // cores the fewer
           {8, 15, 256, 600 * kMiB, 2},     // asked, but memory holds two
           {4, 15, 256, 16384 * kMiB, 4},
           {0, 15, 256, 0, 1},  // none left: one all the same
           {0, 0, 256, std::nullopt, 1},
           {0, 6, 256, std::nullopt, 6},
       }) {
    EXPECT_EQ(jobs_within(j.asked, j.cores, j.budget_mib, j.available), j.jobs)
        << j.asked << " asked, " << j.cores << " cores";
  }
}

}  // namespace
}  // namespace convert
