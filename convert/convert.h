// One input converted: read whole, its direction found from its content (an image the
// library reads becomes a raw picture; anything else is a raw picture and becomes a PNG),
// and the output written whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/options.h"

namespace convert {

// The output of one input: a given path, or a name in a folder made from the input's.
struct Target {
  std::string path;    // when set, the output
  std::string folder;  // else: the folder the output goes into
};

// FOLDER/BASE without its last extension, plus ".pic" for an image, else ".png".
[[nodiscard]] std::string output_in_folder(const std::string& folder, const std::string& input,
                                           bool input_is_image);

// The PNG of a raw picture's bytes, read as the viewer reads them: the 512 x 480
// picture, or with `screen` the viewer's 640 x 480 screen; each pixel scale x scale.
[[nodiscard]] std::optional<std::string> picture_to_png(std::span<const std::uint8_t> bytes,
                                                        bool screen, int scale);

struct Outcome {
  bool converted = false;
  std::vector<std::string> messages;  // lines for standard error, without the newline
};

// Decides, once the output's name is known, whether this input may write it; returns
// why not, or nothing. A batch uses it so that two inputs never write one output.
using ClaimOutput = std::function<std::optional<std::string>(const std::string& output)>;

[[nodiscard]] Outcome convert_file(const std::string& input, const Target& target,
                                   const Options& options, mode_t new_mode,
                                   const ClaimOutput& claim);

}  // namespace convert
