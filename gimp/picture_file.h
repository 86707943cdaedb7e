// Writing the exported picture as zirn-convert writes its outputs (convert/output_file.h):
// whole or not at all, an existing file replaced only when it is a regular file that may
// be, keeping what `cp` keeps of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gimp/picture_image.h"

namespace gimp {

// Writes `bytes` as the file `filename`, or says why not (the file stays as it was).
[[nodiscard]] Result<base::Done> write_picture(const std::string& filename,
                                               std::span<const std::uint8_t> bytes);

}  // namespace gimp
