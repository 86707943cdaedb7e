// One planned input converted: its picture made (the raw picture read as the viewer
// reads it, or the image fitted and reduced to the eight colours), encoded as its
// output's format asks, and written whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/identify.h"
#include "convert/options.h"
#include "convert/plan.h"
#include "picture/frame.h"

namespace convert {

// The PNG of a raw picture's bytes, read as the viewer reads them: the 512 x 480
// picture, or with `screen` the viewer's 640 x 480 screen; each pixel scale x scale.
[[nodiscard]] std::optional<std::string> picture_to_png(std::span<const std::uint8_t> bytes,
                                                        bool screen, int scale);

struct Outcome {
  bool converted = false;
  std::vector<std::string> messages;  // lines for standard error, without the newline
};

// A line of the converter's: "zirn-convert: NAME: TEXT", the name shown visibly.
[[nodiscard]] std::string message_line(const std::string& name, const std::string& text);

[[nodiscard]] Outcome convert_job(const Job& job, const Options& options, mode_t new_mode,
                                  const LibraryAccess& library);

}  // namespace convert
