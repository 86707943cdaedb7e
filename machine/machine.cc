// The attached machine.
#include "machine/machine.h"

#include <cstdlib>

namespace machine {
namespace {
emulator::EmulatedMachine* attached = nullptr;
}  // namespace

void attach(emulator::EmulatedMachine* m) { attached = m; }

emulator::EmulatedMachine& current() {
  if (attached == nullptr) std::abort();  // a routine ran before the entry built the machine
  return *attached;
}

}  // namespace machine
