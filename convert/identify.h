// What an input is, decided by the image library and the size: an image when the library
// reads its header; otherwise a raw picture only when it is a picture's exact size (or
// --raw says so); anything else is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "convert/image_library.h"
#include "convert/input.h"
#include "convert/options.h"
#include "convert/result.h"

namespace convert {

enum class Content { picture, image };

struct Identified {
  Content content = Content::picture;
  ImageHeader header;                  // for an image
  std::optional<std::string> warning;  // for the user unless -q
};

// The image library, started the first time it is asked for.
using LibraryAccess = std::function<Result<ImageLibrary*>()>;

// `name`: the input's name as given. A thumbnail of a file named as a picture (".pic")
// is of the picture the viewer shows, whatever the file's size: the library is never
// asked, and a file that begins with another format's signature is refused.
[[nodiscard]] Result<Identified> identify(const std::string& name, const Input& input,
                                          const Options& options, const LibraryAccess& library);

}  // namespace convert
