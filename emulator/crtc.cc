// The emulated 6845 register file and the geometry derived from it.
#include "emulator/crtc.h"

#include <array>

namespace emulator {
namespace {

// A table with one row per register, indexed by register number, decides whether a write is taken
// and which bits of it stay. Crtc::write stores through the row's member pointer, crtc_write_mask
// reports the same mask, and display_geometry turns stored values into pixel sizes. A register is
// selected before it is written, since the data write carries no number of its own.
struct RegisterField {
  std::uint8_t CrtcRegisters::*field;
  std::uint8_t mask;
  bool writable;
};

// A row's position is its register number, so reordering rows would send writes to the wrong
// fields.
constexpr std::array<RegisterField, 18> kFields = {{
    {&CrtcRegisters::horizontal_total, 0xFF, true},
    {&CrtcRegisters::horizontal_displayed, 0xFF, true},
    {&CrtcRegisters::horizontal_sync_position, 0xFF, true},
    {&CrtcRegisters::sync_width, 0x0F, true},
    {&CrtcRegisters::vertical_total, 0x7F, true},
    {&CrtcRegisters::vertical_total_adjust, 0x1F, true},
    {&CrtcRegisters::vertical_displayed, 0x7F, true},
    {&CrtcRegisters::vertical_sync_position, 0x7F, true},
    {&CrtcRegisters::interlace_mode, 0x03, true},
    {&CrtcRegisters::max_scan_line, 0x1F, true},
    {&CrtcRegisters::cursor_start, 0x7F, true},
    {&CrtcRegisters::cursor_end, 0x1F, true},
    {&CrtcRegisters::start_address_high, 0x3F, true},
    {&CrtcRegisters::start_address_low, 0xFF, true},
    {&CrtcRegisters::cursor_address_high, 0x3F, true},
    {&CrtcRegisters::cursor_address_low, 0xFF, true},
    {&CrtcRegisters::light_pen_high, 0x3F, false},
    {&CrtcRegisters::light_pen_low, 0xFF, false},
}};

constexpr std::uint8_t kInterlaceSyncAndVideo = 3;

}  // namespace

CrtcRegisters console_crtc_setting() {
  CrtcRegisters r;
  r.horizontal_total = 0x61;
  r.horizontal_displayed = 80;
  r.horizontal_sync_position = 0x52;
  r.sync_width = 0x0F;
  r.vertical_total = 0x19;
  r.vertical_total_adjust = 0x06;
  r.vertical_displayed = 25;
  r.vertical_sync_position = 0x19;
  r.interlace_mode = 0;
  r.max_scan_line = 8;
  r.cursor_start = 0x06;
  r.cursor_end = 0x07;
  return r;
}

std::optional<std::uint8_t> crtc_write_mask(std::uint8_t register_number) {
  if (register_number >= kFields.size() || !kFields[register_number].writable) return std::nullopt;
  return kFields[register_number].mask;
}

void Crtc::write(std::uint8_t value) {
  // select() lets numbers up to 31 through, but the table ends at 17; this keeps 18-31 from
  // indexing past it.
  if (selected_ >= kFields.size()) return;
  const RegisterField& f = kFields[selected_];
  if (!f.writable) return;
  registers_.*f.field = value & f.mask;
}

DisplayGeometry display_geometry(const CrtcRegisters& registers) {
  DisplayGeometry g;
  g.width = registers.horizontal_displayed * 8;
  const bool sync_and_video = (registers.interlace_mode & 0x03) == kInterlaceSyncAndVideo;
  // The register holds lines minus one: 8 gives 9 lines, and 25 rows make 225. In mode 3, 14 gives
  // 16 lines, and 30 rows make 480.
  g.lines_per_row = registers.max_scan_line + (sync_and_video ? 2 : 1);
  g.height = registers.vertical_displayed * g.lines_per_row;
  return g;
}

}  // namespace emulator
