// Sixel: the eight colours as an exact palette, six pixel rows a band, run-length encoded.
#pragma once

#include <memory>
#include <string>

#include "picture/frame.h"
#include "picture/scale.h"
#include "protocols/writer.h"

namespace protocols {

// An indexed image (sixel shows the eight colours exactly: scaled with
// picture::Shrink::exact_colours). `clear_top`: transparent rows above the picture, so
// that it stands lower by that many pixels than the cell it starts in.
std::string sixel_sequence(const picture::ScaledImage& image, int clear_top = 0);
// The frame at an integer scale factor, without scaling it first.
std::string sixel_sequence(const picture::Frame& frame, int factor, int clear_top = 0);
std::unique_ptr<PictureWriter> make_sixel_writer();

}  // namespace protocols
