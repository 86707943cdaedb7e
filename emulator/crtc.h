// The emulated 6845-type CRT controller, the chip alone: its register file, each write
// masked to the bits the chip has, and the display geometry the registers describe. What
// is shown is derived from the registers on demand by display_geometry(), never stored;
// how display lines map to memory belongs to the board (video_adapter.h).
#pragma once

#include <cstdint>
#include <optional>

namespace emulator {

// Register numbers as the 6845 numbers them.
enum class CrtcRegister : std::uint8_t {
  horizontal_total = 0,
  horizontal_displayed = 1,
  horizontal_sync_position = 2,
  sync_width = 3,
  vertical_total = 4,
  vertical_total_adjust = 5,
  vertical_displayed = 6,
  vertical_sync_position = 7,
  interlace_mode = 8,
  max_scan_line = 9,
  cursor_start = 10,
  cursor_end = 11,
  start_address_high = 12,
  start_address_low = 13,
  cursor_address_high = 14,
  cursor_address_low = 15,
  light_pen_high = 16,  // read-only
  light_pen_low = 17,   // read-only
};

// One field per register, each holding only the bits the chip has.
struct CrtcRegisters {
  std::uint8_t horizontal_total = 0;      // characters per line - 1
  std::uint8_t horizontal_displayed = 0;  // characters shown per line (8 pixels each)
  std::uint8_t horizontal_sync_position = 0;
  std::uint8_t sync_width = 0;              // 4 bits
  std::uint8_t vertical_total = 0;          // 7 bits, character rows - 1
  std::uint8_t vertical_total_adjust = 0;   // 5 bits, scan lines
  std::uint8_t vertical_displayed = 0;      // 7 bits, character rows shown
  std::uint8_t vertical_sync_position = 0;  // 7 bits
  std::uint8_t interlace_mode = 0;          // 2 bits: 0/2 normal, 1 sync, 3 sync and video
  std::uint8_t max_scan_line = 0;           // 5 bits, scan lines per row - 1
  std::uint8_t cursor_start = 0;            // 7 bits: blink mode in bits 5-6
  std::uint8_t cursor_end = 0;              // 5 bits
  std::uint8_t start_address_high = 0;      // 6 bits
  std::uint8_t start_address_low = 0;
  std::uint8_t cursor_address_high = 0;  // 6 bits
  std::uint8_t cursor_address_low = 0;
  std::uint8_t light_pen_high = 0;  // 6 bits, read-only
  std::uint8_t light_pen_low = 0;   // read-only

  friend bool operator==(const CrtcRegisters&, const CrtcRegisters&) = default;
};

// The setting the console programs for its 25 rows of 9-line characters (640 x 225).
CrtcRegisters console_crtc_setting();

// The bits a 6845 keeps of a write to each register; nullopt for a register that cannot
// be written (the light pen pair and numbers above 17).
std::optional<std::uint8_t> crtc_write_mask(std::uint8_t register_number);

class Crtc {
 public:
  // Selects the register for the next data write; the chip decodes 5 bits of the index.
  void select(std::uint8_t index) { selected_ = index & 0x1F; }
  // Writes the selected register, masked to its bits. Read-only and missing registers
  // ignore the write.
  void write(std::uint8_t value);
  void reset() { registers_ = console_crtc_setting(); }

  [[nodiscard]] std::uint8_t selected() const { return selected_; }
  [[nodiscard]] const CrtcRegisters& registers() const { return registers_; }

 private:
  std::uint8_t selected_ = 0;
  CrtcRegisters registers_ = console_crtc_setting();
};

// What the registers put on the screen. Sizes in pixels.
struct DisplayGeometry {
  int width = 0;          // horizontal_displayed * 8
  int height = 0;         // character rows * lines per row
  int lines_per_row = 0;  // scan lines per character row
  friend bool operator==(const DisplayGeometry&, const DisplayGeometry&) = default;
};

DisplayGeometry display_geometry(const CrtcRegisters& registers);

}  // namespace emulator
