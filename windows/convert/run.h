// A run of zirn-convert.exe: the same plan as the Linux converter's (every input opened and
// identified, every output checked against the inputs and the outputs before it, before
// anything is written), then each input converted in turn, each failure on its own line
// while the rest go on.
#pragma once

#include <functional>
#include <string_view>

#include "convert/options.h"

namespace winconvert {

// Where the run's lines go: one line, without its newline.
using Say = std::function<void(std::string_view line)>;

// Returns the exit status: 0 when every input was converted, 1 when any was refused or
// failed.
[[nodiscard]] int run(const convert::Options& options, const Say& say);

}  // namespace winconvert
