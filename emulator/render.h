// What the display shows: the plane memories read through the CRT controller's geometry
// and the board's line addressing, as a frame of colour numbers.
#pragma once

#include "emulator/video_adapter.h"
#include "picture/frame.h"

namespace emulator {

// Renders the display as the CRT controller currently sets it up. Bit k of a colour
// number comes from plane k; a byte's leftmost pixel is its bit 7.
picture::Frame render_frame(const VideoAdapter& adapter);

}  // namespace emulator
