// A run of the converter: the plan's refusals reported, every job converted, several at
// once, each failure on its own line while the rest go on, and on a terminal a progress
// line kept up to date.
#pragma once

#include "convert/identify.h"
#include "convert/options.h"
#include "convert/plan.h"

namespace convert {

struct BatchSettings {
  int jobs = 1;           // files at once
  int error_fd = 2;       // where messages go
  bool progress = false;  // keep a progress line there (a terminal, more than one input)
  LibraryAccess library;  // the image library, started when first needed
};

// Carries out the plan; returns the exit status: 0 when every input was converted, 1
// when any was refused or failed. Every signal that would end the process (from kill or
// from a fault in any thread) first removes the temporary files of the outputs being
// written, then ends the run as it would have; one ignored at start stays ignored.
[[nodiscard]] int run_batch(const Plan& plan, const Options& options,
                            const BatchSettings& settings);

}  // namespace convert
