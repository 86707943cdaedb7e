// An input's header, read by its loader before any pixel is decoded: its size upright,
// its orientation, and the memory its loader takes where it must hold the image whole.
#pragma once

#include "images/image_in.h"

namespace images {

// The header, or why the input is not read (not claimed, damaged, truncated, or a
// drawing larger than the library can hold).
[[nodiscard]] Result<ImageHeader> header_of(const ImageSource& source);

}  // namespace images
