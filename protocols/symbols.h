// Unicode half blocks: each cell shows two pixels, in 24-bit, 256 or the basic colours.
#pragma once

#include <memory>
#include <string>

#include "picture/scale.h"
#include "protocols/writer.h"

namespace protocols {

std::string symbols_sequence(const picture::ScaledImage& image, Protocol protocol,
                             const Placement& where);
// protocol is one of the symbols_ protocols.
std::unique_ptr<PictureWriter> make_symbols_writer(Protocol protocol);

}  // namespace protocols
