// The user's words for each kind of failure.
#include "convert/result.h"

namespace convert {

// Picks the wording by kind alone and adds the detail where that kind uses it; `about` is not read
// here.
std::string describe(const Failure& f) {
  auto with = [&f](const std::string& what) {
    // An empty detail leaves no dangling colon: "damaged" alone, else "damaged: " and the reason.
    return f.detail.empty() ? what : what + ": " + f.detail;
  };
  switch (f.problem) {
    case Problem::system:
    case Problem::conflict:
    case Problem::refused:
      // The detail is the whole message for these three, so a default-made Failure yields an empty
      // string.
      return f.detail;
    case Problem::not_regular:
      return "not a regular file";
    case Problem::not_image:
      return "not an image and not a picture (" + f.detail + " bytes)";
    case Problem::too_large:
      return "too large (" + f.detail + ")";
    case Problem::too_large_to_decode:
      return "too large to decode (" + f.detail + ")";
    case Problem::truncated:
      return with("truncated");
    case Problem::damaged:
      return with("damaged");
    case Problem::out_of_memory:
      return "out of memory";
    case Problem::too_slow:
      return "took too long (over " + f.detail + " s)";
    case Problem::crashed:
      return with("the image library crashed on it");
    case Problem::no_library:
      return with("the image library could not start");
  }
  // Each enumerator returns above; this covers a value outside them.
  return f.detail;
}

}  // namespace convert
