// The kitty graphics protocol: the picture as a PNG, base64 in chunks of at most 4096
// bytes, shown at the cursor without replies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "picture/png.h"
#include "protocols/writer.h"

namespace protocols {

std::string kitty_sequence(std::string_view png);
// With a deflater, the PNG is made by it and sent in chunks while it makes the rest; the
// deflater must outlive the writer. Without, libdeflate makes it whole first.
std::unique_ptr<PictureWriter> make_kitty_writer(picture::RowDeflater* deflater = nullptr);

}  // namespace protocols
