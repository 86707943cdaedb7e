// The one shape of "done, or why not" in the converter: a value, or a failure of a named
// kind with its detail. The kind decides what the user is told; the detail (a system's or
// a library's own reason, a size, a name) only adds to it.
#pragma once

#include <string>
#include <utility>
#include <variant>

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

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}            // NOLINT: a value is a result
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: so is a failure
  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  [[nodiscard]] const Failure& failure() const { return std::get<1>(state_); }
  // The value, moved out: for ZIRN_TRY.
  [[nodiscard]] T release() { return std::move(std::get<0>(state_)); }

 private:
  std::variant<T, Failure> state_;
};

// For steps that make nothing but may fail.
struct Done {};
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

// The value of a Result, or a return of its failure from the function it stands in (whose
// own result a Failure converts to). A statement expression, as GCC and clang take it.
#define ZIRN_TRY(expression)                                \
  ({                                                        \
    auto zirn_try_result = (expression);                    \
    if (!zirn_try_result) return zirn_try_result.failure(); \
    zirn_try_result.release();                              \
  })

namespace convert {}  // namespace convert
