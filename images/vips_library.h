// libvips for this process: started once with the loaders a run may reach, its images
// and regions owned, and what it says of a failure taken as that input's own (its error
// text is one for the whole process, which every thread's failure adds to).
#pragma once

#include <glib.h>
#include <vips/vips.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace images {

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;
using Region = std::unique_ptr<VipsRegion, Unref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// As start_vips set them: whether the loaders libvips itself calls untrusted may be
// reached (--allow-untrusted); how many threads one input may use; whether more than one
// input is worked on at once.
[[nodiscard]] bool untrusted_allowed();
[[nodiscard]] int threads_each();
[[nodiscard]] bool side_by_side();

// Keeps the library's last warning: some loaders fail with nothing in the error text but
// what they warned of (a PNG chunk's CRC error, say).
void keep_warning(const char* message);
// The last warning, taken and cleared.
[[nodiscard]] std::string take_warning();
// The library's error text taken and cleared in one step (or else this thread's last
// warning): its first line, without the name of the part of the library that said it.
[[nodiscard]] std::string take_error();

// Inputs use the library side by side (shared); one that failed while others were at
// work does its work again alone (exclusive), its error text then the only one. The
// turnstile is taken by an input that waits to work alone, and passed through by each
// that starts side by side: so that one waiting to be alone is not kept waiting by the
// others starting anew, as a lock that prefers sharers would.
[[nodiscard]] std::shared_mutex& library_use();
[[nodiscard]] std::mutex& turnstile();

// `attempt()`, a Result whose failure carries the library's error text, with that text
// its own: done again alone when it failed beside other inputs.
template <typename Attempt>
auto alone_on_failure(Attempt attempt) -> decltype(attempt()) {
  {
    { const std::lock_guard<std::mutex> pass(turnstile()); }
    const std::shared_lock<std::shared_mutex> shared(library_use());
    auto result = attempt();
    if (result.ok() || !side_by_side()) return result;
  }
  const std::lock_guard<std::mutex> first(turnstile());
  const std::unique_lock<std::shared_mutex> alone(library_use());
  vips_error_clear();
  (void)take_warning();
  return attempt();
}

// What an operation made from `op(&out)`, owned; nothing when it failed.
template <typename Operation>
Image output_of(Operation op) {
  VipsImage* out = nullptr;
  if (op(&out) != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return Image(out);
}

}  // namespace images
