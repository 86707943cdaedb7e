// The whole run decided before anything is written: what each input is, the output it
// writes, and in what format. An output that is an input of the run, or the output of an
// earlier input, is refused: the first input on the command line keeps its output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/identify.h"
#include "convert/input.h"
#include "convert/options.h"
#include "convert/output_format.h"
#include "convert/result.h"

namespace convert {

struct Destination {
  std::string shown;  // the output's name as the user gave it or -d made it
  std::string path;   // where its bytes go: symbolic links followed; empty: standard output
  OutputFormat format = OutputFormat::picture;
  std::string library_suffix;  // for the library: ".webp[lossless]", ".tif"...
  [[nodiscard]] bool to_standard_output() const { return path.empty(); }
};

struct Job {
  std::string input;  // as given
  Identified what;
  std::optional<FileIdentity> identity;  // the file planned for; none for piped input
  std::shared_ptr<const std::vector<std::uint8_t>> piped;  // standard input's bytes
  Destination output;
};

// An input that is not converted, with the name the line is about.
struct Refusal {
  std::string name;
  Failure failure;
};

struct Plan {
  std::vector<std::variant<Job, Refusal>> items;  // in the order of the inputs
};

// The plan, or a failure of the whole run.
// `threads`: how many inputs are opened and identified at once; the plan is the same.
[[nodiscard]] Result<Plan> make_plan(const Options& options, const LibraryAccess& library,
                                     int threads = 1);

}  // namespace convert
