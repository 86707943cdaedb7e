// Which loader reads an input: the first by the library's order of priority that the
// run may reach and that claims the input's content; never a drawing but from a source
// of ours, and never XML through ImageMagick.
#pragma once

#include <string>

#include "images/image_in.h"

namespace images {

// loaders the run may reach claims the content. Every loader trusted by default reads
// from a source of ours, which has no name: so a format that can refer to other files
// (SVG's images) has no folder to find them in. The untrusted formats only ImageMagick
// reads have no loader from a source: they are read by the descriptor's name or from
// memory, and never given XML, which ImageMagick's SVG and MSL readers would follow to
// other files.
[[nodiscard]] std::string find_loader(const ImageSource& source);

}  // namespace images
