// The attached machine.
#include "machine/machine.h"

#include <cstdlib>

namespace machine {
namespace {
emulator::Machine* attached = nullptr;
}  // namespace

void attach(emulator::Machine* m) { attached = m; }

emulator::Machine& current() {
  if (attached == nullptr) std::abort();  // a routine ran before the entry built the machine
  return *attached;
}

}  // namespace machine
