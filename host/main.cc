// zirn's process entry: answers --help and --version, or builds the machine on this
// host's real parts and hands the run to the start-up.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "emulator/emulated_machine.h"
#include "host/host.h"
#include "machine/machine.h"
#include "posix/fd_io.h"
#include "startup/startup.h"

namespace {

// The answer to --help or --version on standard output, as GNU programs give it: status
// 0, or 1 with a line on standard error when it could not be written (zirn --help >
// /dev/full).
int answer(startup::Request request) {
  const std::string text = request == startup::Request::help ? std::string(startup::help_text())
                                                             : startup::version_text();
  if (posix::write_all(STDOUT_FILENO, text)) return 0;
  const std::string line = std::string("zirn: write error: ") + std::strerror(errno) + "\n";
  posix::write_best_effort(STDERR_FILENO, line);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything touches the terminal.
  if (const startup::Request r = startup::requested(argc, argv); r != startup::Request::view)
    return answer(r);
  host::ProcessHost host;
  emulator::EmulatedMachine machine(host.parts());
  machine::attach(&machine);
  // A run that only prints its usage text leaves the terminal's mode alone.
  if (argc > 1) host.start_keys();
  startup::process_entry(argc, argv);
}
