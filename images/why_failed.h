// What a failed input is called: truncated (it ends early) or damaged (whole, but it
// does not read); and for an input no loader the run may reach claims, a format refused,
// a damaged or truncated file of a known format, or no image at all.
#pragma once

#include <string>

#include "images/image_in.h"
#include "images/open_pixels.h"

namespace images {

// A decode that failed: truncated when the input ends early, else damaged; with the
// library's words.
[[nodiscard]] Failure decode_failure(const Opened& opened, const ImageSource& source,
                                     const std::string& loader);

// Why no loader the run may reach claims an input: a format whose loaders are blocked
// says so; one of the common formats' signatures on bytes its loader will not take is a
// damaged file (truncated when it ends before its header); anything else is no image.
[[nodiscard]] Failure unclaimed(const ImageSource& source);

}  // namespace images
