// zirn's process entry: builds the machine on this host's real parts and hands the run to
// the start-up.
#include "emulator/emulated_machine.h"
#include "host/host.h"
#include "machine/machine.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  host::ProcessHost host;
  emulator::EmulatedMachine machine(host.parts());
  machine::attach(&machine);
  // A run that only prints its usage text leaves the terminal's mode alone.
  if (argc > 1) host.start_keys();
  startup::process_entry(argc, argv);
}
