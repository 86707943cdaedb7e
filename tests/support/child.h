// The helpers' own way to start a child and read how it ended, shared by support.cc and
// programs.cc.
#pragma once

#include <string>
#include <vector>

namespace zirn_test {

// Exit status, or 128 + signal number, or -1.
int decode_status(int wstatus);
// In a forked child: into cwd when given, no signal blocked, then argv (argv[0] a path)
// with env as its whole environment (empty: the test's); exits 126 or 127 when it cannot.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env = {});

}  // namespace zirn_test
