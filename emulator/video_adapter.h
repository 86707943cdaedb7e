// The emulated display adapter: the video control register (port 0xD8), the CRT controller
// (ports 0xDC index, 0xDD data) and three 64 KiB plane memories behind the windows at
// segments 0xC000, 0xD000 and 0xE000.
//
// Video control register bits (ours): bit 3 display on, bit 7 console text, bits 4-6 write
// protect for planes 0-2. A byte written through window w lands in plane w and in every
// other plane k whose protect bit 4+k is clear.
//
// Memory layout of the board: character rows of 2048 bytes, each 16 scan-line slots of
// 128 bytes; a slot's byte x/8 holds pixel x under mask 0x80 >> (x mod 8).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "emulator/crtc.h"
#include "emulator/far_address.h"

namespace emulator {

inline constexpr std::uint16_t kVideoControlPort = 0xD8;
inline constexpr std::uint16_t kCrtcIndexPort = 0xDC;
inline constexpr std::uint16_t kCrtcDataPort = 0xDD;
inline constexpr int kPlaneCount = 3;
inline constexpr std::uint32_t kPlaneSize = 0x10000;
inline constexpr std::uint16_t kFirstPlaneSegment = 0xC000;
// The segment of plane k's window (0-2): 0xC000, 0xD000, 0xE000.
constexpr std::uint16_t plane_segment(unsigned k) {
  return static_cast<std::uint16_t>(kFirstPlaneSegment + k * (kPlaneSize >> 4));
}
// The control value the console runs with: text on, display on, every plane protected.
inline constexpr std::uint8_t kConsoleVideoControl = 0xF8;

inline constexpr int kBytesPerCharacterRow = 2048;
inline constexpr int kBytesPerSlot = 128;
inline constexpr int kSlotsPerCharacterRow = 16;

// Offset in every plane window of the first byte of display line y (0 = top):
// character row y / lines_per_row at 2048 bytes per row, scan-line slot
// (y mod lines_per_row) mod 16 at 128 bytes per slot. Taken modulo 64 KiB.
std::uint16_t display_line_offset(const DisplayGeometry& geometry, int y);

using PlaneMemory = std::array<std::uint8_t, kPlaneSize>;

class VideoAdapter {
 public:
  using PortTrace = std::function<void(std::uint16_t port, std::uint8_t value)>;

  // Port reads: the control register gives the last value written; other ports float (0xFF).
  [[nodiscard]] std::uint8_t port_in(std::uint16_t port) const;
  void port_out(std::uint16_t port, std::uint8_t value);

  // Copies bytes to a far destination. The offset wraps inside the segment after 0xFFFF;
  // bytes that fall outside the plane windows are lost.
  void far_write(FarAddress destination, std::span<const std::uint8_t> bytes);

  // Back to the console's normal CRT setting (the console's reset sequence does this).
  void reset_crtc();

  [[nodiscard]] const PlaneMemory& plane(int k) const {
    return planes_[static_cast<std::size_t>(k)];
  }
  [[nodiscard]] std::uint8_t control() const { return control_; }
  [[nodiscard]] const Crtc& crtc() const { return crtc_; }
  // Counts every change that can alter what the display shows.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  // Whether the CRT controller holds anything but the console's text setting.
  [[nodiscard]] bool in_picture_mode() const { return crtc_.registers() != console_crtc_setting(); }

  // Observes every port write, for tests and diagnostics.
  void set_port_trace(PortTrace trace) { trace_ = std::move(trace); }

 private:
  std::array<PlaneMemory, kPlaneCount> planes_{};
  std::uint8_t control_ = kConsoleVideoControl;
  Crtc crtc_;
  std::uint64_t generation_ = 0;
  PortTrace trace_;
};

}  // namespace emulator
