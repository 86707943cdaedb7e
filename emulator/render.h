// What the display shows: the plane memories read through the CRT controller's geometry
// and the board's line addressing, as a frame of colour numbers.
#pragma once

#include "emulator/video_adapter.h"
#include "picture/frame.h"

namespace emulator {

// Renders the display as the CRT controller currently sets it up. Bit k of a colour
// number comes from plane k; a byte's leftmost pixel is its bit 7. The frame is made in
// `reuse`'s memory (the last frame, say): a frame of the same size then costs no fresh
// memory, whose pages the system would fault in one by one. Its pixels do not matter.
picture::Frame render_frame(const VideoAdapter& adapter, picture::Frame reuse = {});

}  // namespace emulator
