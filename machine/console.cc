// The program's console services: character output, the key entries reached by far call,
// and the process end, carried out by the attached machine.
#include "machine/console.h"

#include <span>
#include <string>

#include "machine/machine.h"

namespace machine {

const std::array<emulator::FarAddress, 8> system_entry_table = {{
    {0x0040, 0x0012},
    {0x0040, 0x000F},
    {0x0040, 0x004E},
    {0x0040, 0x0009},
    {0x0040, 0x0006},  // console input
    {0x0040, 0x0051},  // console status
    {0x0040, 0x000C},
    {0x0040, 0x004B},
}};

namespace {
constexpr std::size_t CONSOLE_INPUT = 4;
constexpr std::size_t CONSOLE_STATUS = 5;
}  // namespace

void put_text(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  if (out.empty()) return;
  current().character_output(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

KeyCode read_key() {
  const std::uint16_t ax = current().far_call(system_entry_table[CONSOLE_INPUT], 0);
  return ax & 0x00FF;
}

std::uint16_t key_pending() {
  const std::uint16_t ax = current().far_call(system_entry_table[CONSOLE_STATUS], 0x0200);
  return ax & 0x4000;
}

void exit_program(std::uint16_t status) { current().terminate(status & 0xFF); }

}  // namespace machine
