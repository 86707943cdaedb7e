// One planned input converted: its picture made (the raw picture read as the viewer
// reads it, or the image fitted and reduced to the eight colours), encoded as its
// output's format asks, and written whole or not at all.
#pragma once

#include <string>
#include <vector>

#include "convert/identify.h"
#include "convert/options.h"
#include "convert/plan.h"
#include "picture/frame.h"

namespace convert {

struct Outcome {
  bool converted = false;
  std::vector<std::string> messages;  // lines for standard error, without the newline
};

// A line of the converter's: "zirn-convert: NAME: TEXT", the name shown visibly.
[[nodiscard]] std::string message_line(const std::string& name, const std::string& text);

[[nodiscard]] Outcome convert_job(const Job& job, const Options& options,
                                  const LibraryAccess& library);

}  // namespace convert
