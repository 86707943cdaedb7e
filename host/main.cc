// zirn's process entry: builds the machine on this host's real parts and hands the run to
// the start-up.
#include "emulator/machine.h"
#include "host/host.h"
#include "machine/machine.h"
#include "startup/startup.h"

int main(int argc, char** argv) {
  host::ProcessHost host;
  emulator::Machine machine(host.parts());
  machine::attach(&machine);
  startup::process_entry(argc, argv);
}
