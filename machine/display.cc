// The program's display services: ports, CRT controller registers, far copies into the
// plane windows and interrupt masking, carried out by the attached machine's adapter.
#include "machine/display.h"

#include <span>

#include "machine/machine.h"

namespace machine {

std::uint16_t port_in(std::uint16_t port) { return current().video().port_in(port); }

void port_out(std::uint16_t value, std::uint16_t port) {
  current().video().port_out(port, static_cast<std::uint8_t>(value & 0xFF));
}

void crtc_write(std::uint16_t crtc_register, std::uint16_t value) {
  port_out(crtc_register, CRTC_INDEX_PORT);
  port_out(value, CRTC_DATA_PORT);
}

void far_copy(std::uint16_t count, const std::uint8_t* source, FarAddress destination) {
  if (count == 0) return;
  current().video().far_write(destination, std::span<const std::uint8_t>(source, count));
}

void interrupts_off() { current().mask_interrupts(true); }
void interrupts_on() { current().mask_interrupts(false); }

}  // namespace machine
