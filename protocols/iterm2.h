// iTerm2 inline images (also WezTerm): the picture as a PNG in one OSC 1337 sequence.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "protocols/writer.h"

namespace protocols {

std::string iterm2_sequence(std::string_view png, int width, int height);
std::unique_ptr<PictureWriter> make_iterm2_writer();

}  // namespace protocols
