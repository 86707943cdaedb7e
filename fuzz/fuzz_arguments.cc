// libFuzzer target: any command tail gives a well-formed argument table. Runs in
// whatever directory it is started in; the directory search only reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view tail(reinterpret_cast<const char*>(data), size);
  tail = tail.substr(0, tail.find('\0'));  // the tail ends at its NUL
  const startup::ArgumentTable table = startup::argument_names(tail);
  if (table.empty() || table[0] != "*") std::abort();
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i].empty() || table[i].find(' ') != std::string::npos) std::abort();
  }
  return 0;
}
