// zirn-convert: raw pictures to PNG and images to raw pictures. The entry reads the
// command line, plans the run and hands the batch its settings. The image library is a
// module of its own, loaded only when the run meets an image.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/batch.h"
#include "convert/convert.h"
#include "convert/image_library.h"
#include "convert/options.h"
#include "convert/plan.h"
#include "posix/fd_io.h"

#ifndef ZIRN_VERSION
#define ZIRN_VERSION "unknown"
#endif

namespace {

void put(int fd, std::string_view text) {
  // A closed standard output or error: the status still says how it went.
  posix::write_best_effort(fd, text);
}

// What one image being converted may take at most, with room to spare: the largest
// photo the size limit lets in, shrunk while it loads and streamed, stays well within it.
constexpr long long kMemoryPerJob = 256LL << 20;

// The memory the system could give the run now (MemAvailable), or 0 when unknown.
long long available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kb = 0;
  std::string unit;
  while (meminfo >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

// Files at once: as asked, else one per core; never more than memory allows.
int jobs_for(int asked) {
  const unsigned cores = std::thread::hardware_concurrency();
  int jobs = asked > 0 ? asked : static_cast<int>(cores > 0 ? cores : 1);
  if (const long long memory = available_memory(); memory > 0)
    jobs =
        static_cast<int>(std::min<long long>(jobs, std::max<long long>(1, memory / kMemoryPerJob)));
  return std::max(1, jobs);
}

// The whole run: its exit status.
int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const convert::Command command = convert::parse_command_line(args);
  switch (command.action) {
    case convert::Action::help:
      put(STDOUT_FILENO, convert::usage_text());
      return 0;
    case convert::Action::version:
      put(STDOUT_FILENO, "zirn-convert " ZIRN_VERSION "\n");
      return 0;
    case convert::Action::usage_error:
      put(STDERR_FILENO, "zirn-convert: " + command.error + "\n");
      put(STDERR_FILENO, convert::usage_text());
      return 2;
    case convert::Action::convert:
      break;
  }
  const convert::Options& options = command.options;
  convert::BatchSettings settings;
  settings.jobs = std::min<int>(jobs_for(options.jobs), static_cast<int>(options.inputs.size()));
  settings.error_fd = STDERR_FILENO;
  settings.progress = ::isatty(STDERR_FILENO) == 1;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  settings.new_mode = 0666 & ~mask;
  // A file-size limit makes a write fail like a full disk, not end the run.
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader of standard output that goes away makes that write fail, not end the run.
  ::signal(SIGPIPE, SIG_IGN);

  convert::ImageModule module(argv[0], settings.jobs);
  settings.library = [&module] { return module.get(); };
  const convert::Result<convert::Plan> plan = convert::make_plan(options, settings.library);
  if (!plan) {
    // --to naming nothing the converter writes is a usage error; the library not
    // starting is not.
    put(STDERR_FILENO, "zirn-convert: " + convert::describe(plan.failure()) + "\n");
    return plan.failure().problem == convert::Problem::refused ? 2 : 1;
  }
  return convert::run_batch(*plan, options, settings);
}

}  // namespace

int main(int argc, char** argv) {
  // Each input's conversion catches its own failures; what escapes is a failure of the
  // run, said in one line rather than as an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    put(STDERR_FILENO, std::string("zirn-convert: ") + e.what() + "\n");
    return 1;
  }
}
