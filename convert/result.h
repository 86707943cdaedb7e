// The converter's shape of "done, or why not" (base/result.h): a value, or a failure of a
// named kind with its detail. The kind decides what the user is told; the detail (a system's or
// a library's own reason, a size, a name) only adds to it.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"

namespace convert {

enum class Problem {
  system,               // a system call failed: the detail is the system's reason
  not_regular,          // a FIFO, device or socket where a file was wanted
  not_image,            // neither an image nor a picture: the detail is the size in bytes
  too_large,            // an image over the size limit: the detail is "W × H"
  too_large_to_decode,  // an image that must be decoded whole, over the memory limit: the
                        // detail is "W × H, N MiB"
  truncated,            // an image that ends early: the detail is the library's reason
  damaged,              // an image that does not decode: the detail is the library's reason
  out_of_memory,        // no memory for this input
  too_slow,             // its decoding used up its CPU time: the detail is the limit in seconds
  crashed,              // the image library crashed on it: the detail may name the signal
  no_library,           // the image library could not be started
  conflict,             // the output is taken: the detail says by what
  refused,              // a use the converter will not make: the detail says which
};

struct Failure {
  Failure() = default;
  Failure(Problem p, std::string why) : problem(p), detail(std::move(why)) {}
  Problem problem = Problem::system;
  std::string detail;
  std::string about;  // the name the user's line is about (an input or an output), once known
};

// The line's text after "zirn-convert: NAME: ".
[[nodiscard]] std::string describe(const Failure& failure);

// The converter's results: base::Result with its Failure.
template <typename T>
using Result = base::Result<T, Failure>;

// For steps that make nothing but may fail.
using base::Done;
using Status = Result<Done>;

// `result`, its failure said to be about `name` (an input or an output).
template <typename T>
[[nodiscard]] Result<T> about(const std::string& name, Result<T> result) {
  if (result) return result;
  Failure failure = result.failure();
  failure.about = name;
  return failure;
}

}  // namespace convert
