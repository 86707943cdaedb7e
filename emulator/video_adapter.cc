// The emulated display adapter's ports and plane memory.
#include "emulator/video_adapter.h"

#include <algorithm>
#include <cstring>

namespace emulator {
namespace {
// Port and far writes update the control value, the CRT registers and the planes, and advance
// generation_ so that callers can tell when the display may look different. The control value's
// protect bits steer far_write, so they must be set before the copy they govern.
constexpr std::uint32_t kPlanesStart = static_cast<std::uint32_t>(kFirstPlaneSegment) << 4;
constexpr std::uint32_t kPlanesEnd = kPlanesStart + kPlaneCount * kPlaneSize;
}  // namespace

std::uint16_t display_line_offset(const DisplayGeometry& geometry, int y) {
  const int row = y / geometry.lines_per_row;
  const int slot = (y % geometry.lines_per_row) % kSlotsPerCharacterRow;
  return static_cast<std::uint16_t>(row * kBytesPerCharacterRow + slot * kBytesPerSlot);
}

std::uint8_t VideoAdapter::port_in(std::uint16_t port) const {
  if (port == kVideoControlPort) return control_;
  return 0xFF;
}

void VideoAdapter::port_out(std::uint16_t port, std::uint8_t value) {
  if (trace_) trace_(port, value);
  switch (port) {
    case kVideoControlPort:
      control_ = value;
      ++generation_;
      break;
    // Selecting a register alters nothing shown, so generation_ stays as it is.
    case kCrtcIndexPort:
      crtc_.select(value);
      break;
    case kCrtcDataPort:
      crtc_.write(value);
      ++generation_;
      break;
    default:
      break;
  }
}

void VideoAdapter::far_write(FarAddress destination, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::size_t done = 0;
  std::uint16_t offset = destination.offset;
  while (done < bytes.size()) {
    // A run that neither wraps its segment's offset nor crosses a window boundary.
    const std::uint32_t linear = FarAddress{destination.segment, offset}.linear();
    std::size_t run = std::min<std::size_t>(bytes.size() - done, 0x10000U - offset);
    const std::uint32_t window_end = (linear / kPlaneSize + 1) * kPlaneSize;
    // A segment need not start on a window: 0xC800 with offset 0x8000 is linear 0xD0000, so a run
    // from 0xC800:0 stops there and the next one goes to plane 1.
    run = std::min<std::size_t>(run, window_end - linear);
    if (linear >= kPlanesStart && linear < kPlanesEnd) {
      const std::uint32_t window = (linear - kPlanesStart) / kPlaneSize;
      const std::uint32_t at = linear % kPlaneSize;
      for (std::uint32_t k = 0; k < kPlaneCount; ++k) {
        const bool is_protected = ((unsigned{control_} >> (4U + k)) & 1U) != 0;
        // The addressed plane ignores its own protect bit. With control 0x60, a write through
        // 0xD000 reaches plane 1 and the unprotected plane 0, but not plane 2.
        if (k == window || !is_protected)
          std::memcpy(planes_[k].data() + at, bytes.data() + done, run);
      }
    }
    done += run;
    offset = static_cast<std::uint16_t>(offset + run);  // wraps at 0xFFFF inside the segment
  }
  ++generation_;
}

void VideoAdapter::reset_crtc() {
  crtc_.reset();
  ++generation_;
}

}  // namespace emulator
