// The emulated machine the program's routines run on. The process entry builds it and
// attaches it before the program starts; a test attaches a machine of its own.
#pragma once

#include "emulator/emulated_machine.h"

namespace machine {

// Makes `m` the machine the routines of machine/ reach (nullptr: none).
void attach(emulator::EmulatedMachine* m);
// The attached machine; there must be one.
emulator::EmulatedMachine& current();

}  // namespace machine
