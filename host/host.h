// The real parts of this process, for the emulated machine: text to standard output, keys
// from standard input, and the user's terminal as the screen when standard output is one.
// Building them touches nothing: the terminal's mode changes only when keys are first
// read or the first picture is shown.
#pragma once

#include <memory>

#include "emulator/emulated_machine.h"
#include "posix/unique_fd.h"
#include "terminal/keyboard.h"
#include "terminal/screen.h"
#include "terminal/text_output.h"

namespace host {

class ProcessHost {
 public:
  ProcessHost();
  ProcessHost(const ProcessHost&) = delete;
  ProcessHost& operator=(const ProcessHost&) = delete;

  // The parts as the machine takes them; they refer to this host, which must outlive them.
  emulator::HostParts parts();
  // Puts the keys' terminal, if they come from one, into raw mode for the run.
  void start_keys();

 private:
  posix::UniqueFd controlling_terminal_;  // for the queries when keys come from a pipe
  std::unique_ptr<terminal::TerminalScreen> screen_;
  std::unique_ptr<terminal::Keyboard> keyboard_;
  std::unique_ptr<terminal::TextOutput> output_;
};

}  // namespace host
