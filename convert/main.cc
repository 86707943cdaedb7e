// zirn-convert: raw pictures to PNG and images to raw pictures. The entry reads the
// command line, starts the image library and hands the batch its settings.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/batch.h"
#include "convert/image_in.h"
#include "convert/options.h"
#include "posix/fd_io.h"

#ifndef ZIRN_VERSION
#define ZIRN_VERSION "unknown"
#endif

namespace {

void put(int fd, std::string_view text) {
  // A closed standard output or error: the status still says how it went.
  if (!posix::write_all(fd, text)) return;
}

}  // namespace

int main(int argc, char** argv) {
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
  const unsigned cores = std::thread::hardware_concurrency();
  settings.jobs = options.jobs > 0 ? options.jobs : static_cast<int>(cores > 0 ? cores : 1);
  settings.error_fd = STDERR_FILENO;
  settings.progress = ::isatty(STDERR_FILENO) == 1;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  settings.new_mode = 0666 & ~mask;
  // A file-size limit makes a write fail like a full disk, not end the run.
  ::signal(SIGXFSZ, SIG_IGN);

  const int at_once = std::min<int>(settings.jobs, static_cast<int>(options.inputs.size()));
  const convert::ImageLibrary library(argv[0], at_once);
  if (!library.ready()) {
    put(STDERR_FILENO, "zirn-convert: the image library could not start\n");
    return 1;
  }
  return convert::run_batch(options, settings);
}
