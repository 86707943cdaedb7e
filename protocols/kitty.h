// The kitty graphics protocol: the picture as a PNG, base64 in chunks of at most 4096
// bytes, shown at the cursor without replies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "protocols/writer.h"

namespace protocols {

std::string kitty_sequence(std::string_view png);
std::unique_ptr<PictureWriter> make_kitty_writer();

}  // namespace protocols
