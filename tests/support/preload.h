// What a program of the system needs before it can load one of our modules built with the
// sanitizers: their runtimes first. Shell words ("LD_PRELOAD=... ASAN_OPTIONS=... "), or
// nothing in a plain build. For the end-to-end tests only, which get the words from CMake.
#pragma once

#include <string>

namespace zirn_test {

inline std::string sanitizer_preload() {
#ifdef ZIRN_SANITIZER_PRELOAD
  return ZIRN_SANITIZER_PRELOAD;
#else
  return {};
#endif
}

}  // namespace zirn_test
