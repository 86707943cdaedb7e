// The one shape of "done, or why not" that every layer shares: a value, or a failure of
// the layer's own type (the picture format's reasons are text; the converter's say which
// problem it is, the detail and the name its line is about). ZIRN_TRY carries a failure up
// one step: where a failure has a reason, that reason reaches the user's line.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace base {

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value
  Result(E failure)
      : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT: so is
                                                               // a failure
  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  [[nodiscard]] const E& failure() const { return std::get<1>(state_); }
  // The value, moved out: for ZIRN_TRY.
  [[nodiscard]] T release() { return std::move(std::get<0>(state_)); }

 private:
  std::variant<T, E> state_;
};

// For steps that make nothing but may fail.
struct Done {};

// A failure that is its reason alone, in words: for a layer with one kind of failure.
struct Reason {
  std::string text;
};

}  // namespace base

// The value of a Result, or a return of its failure from the function it stands in (whose
// own result that failure converts to). A statement expression, as GCC and clang take it.
#define ZIRN_TRY(expression)                                \
  ({                                                        \
    auto zirn_try_result = (expression);                    \
    if (!zirn_try_result) return zirn_try_result.failure(); \
    zirn_try_result.release();                              \
  })
