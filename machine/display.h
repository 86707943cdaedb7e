// The program's access to the display hardware: I/O ports, the CRT controller, the plane
// windows and far memory moves, and interrupt masking.
#pragma once

#include <cstdint>

#include "emulator/far_address.h"
#include "emulator/video_adapter.h"

namespace machine {

using FarAddress = emulator::FarAddress;

// The program's names for the adapter's windows and ports, written as the program writes
// its constants (upper case); each value is defined once, by the adapter.

// The three plane windows, by segment. A window's byte holds 8 pixels, leftmost in bit 7.
enum PlaneWindow : std::uint16_t {
  PLANE_WINDOW_0 = emulator::plane_segment(0U),  // colour-number bit 0 (0xC000)
  PLANE_WINDOW_1 = emulator::plane_segment(1U),  // colour-number bit 1 (0xD000)
  PLANE_WINDOW_2 = emulator::plane_segment(2U),  // colour-number bit 2 (0xE000)
};

inline constexpr std::uint16_t VIDEO_CONTROL_PORT = emulator::kVideoControlPort;  // 0xD8
inline constexpr std::uint16_t CRTC_INDEX_PORT = emulator::kCrtcIndexPort;        // 0xDC
inline constexpr std::uint16_t CRTC_DATA_PORT = emulator::kCrtcDataPort;          // 0xDD

// Reads one byte from a port; the upper byte of the result is zero.
std::uint16_t port_in(std::uint16_t port);
// Writes the low byte of value to port.
void port_out(std::uint16_t value, std::uint16_t port);
// Writes a CRT controller register: its number to the index port, then the value.
void crtc_write(std::uint16_t crtc_register, std::uint16_t value);
// Moves count bytes from the program's data to a far destination. Count 0 moves nothing.
void far_copy(std::uint16_t count, const std::uint8_t* source, FarAddress destination);

void interrupts_off();
void interrupts_on();

}  // namespace machine
