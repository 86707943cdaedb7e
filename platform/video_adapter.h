// The emulated display adapter: the video control register (port 0xD8), the CRT controller
// (ports 0xDC index, 0xDD data) and three 64 KiB plane memories behind the windows at
// segments 0xC000, 0xD000 and 0xE000.
//
// Video control register bits (ours): bit 3 display on, bit 7 console text, bits 4-6 write
// protect for planes 0-2. A byte written through window w lands in plane w and in every
// other plane k whose protect bit 4+k is clear.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/crtc.h"
#include "platform/far_address.h"

namespace platform {

inline constexpr std::uint16_t kVideoControlPort = 0xD8;
inline constexpr std::uint16_t kCrtcIndexPort = 0xDC;
inline constexpr std::uint16_t kCrtcDataPort = 0xDD;
inline constexpr int kPlaneCount = 3;
inline constexpr std::uint32_t kPlaneSize = 0x10000;
inline constexpr std::uint16_t kFirstPlaneSegment = 0xC000;
// The control value the console runs with: text on, display on, every plane protected.
inline constexpr std::uint8_t kConsoleVideoControl = 0xF8;

using PlaneMemory = std::array<std::uint8_t, kPlaneSize>;

class VideoAdapter {
 public:
  using PortTrace = std::function<void(std::uint16_t port, std::uint8_t value)>;

  // Port reads: the control register gives the last value written; other ports float (0xFF).
  std::uint8_t port_in(std::uint16_t port) const;
  void port_out(std::uint16_t port, std::uint8_t value);

  // Copies bytes to a far destination. The offset wraps inside the segment after 0xFFFF;
  // bytes that fall outside the plane windows are lost.
  void far_write(FarAddress destination, std::span<const std::uint8_t> bytes);

  // Back to the console's normal CRT setting (the console's reset sequence does this).
  void reset_crtc();

  const PlaneMemory& plane(int k) const { return planes_[static_cast<std::size_t>(k)]; }
  std::uint8_t control() const { return control_; }
  const Crtc& crtc() const { return crtc_; }
  // Counts every change that can alter what the display shows.
  std::uint64_t generation() const { return generation_; }

  // Observes every port write, for tests and diagnostics.
  void set_port_trace(PortTrace trace) { trace_ = std::move(trace); }

 private:
  std::array<PlaneMemory, kPlaneCount> planes_{};
  std::uint8_t control_ = kConsoleVideoControl;
  Crtc crtc_;
  std::uint64_t generation_ = 0;
  PortTrace trace_;
};

}  // namespace platform
