// The program's console: text output, keys from the machine's input entries, and the
// end of the process.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/far_address.h"

namespace machine {

// An 8-bit character code widened to 16 bits, upper byte zero. 13 is Return.
using KeyCode = std::uint16_t;

// The machine's I/O entries in segment 0x0040, in the run time's order. Entry 5 is the
// console input, entry 6 the console status; the others are not used by this program.
extern const std::array<emulator::FarAddress, 8> system_entry_table;

// Writes a NUL-terminated string to standard output, a CR before each LF.
void put_text(const char* text);
// Waits for a character and returns it.
KeyCode read_key();
// Nonzero when a character is waiting; never waits.
std::uint16_t key_pending();
// Ends the process with the status's low byte.
[[noreturn]] void exit_program(std::uint16_t status);

}  // namespace machine
