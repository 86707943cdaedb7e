// Allocations that fail on request, for the tests of code that must survive running out
// of memory on a thread of its own: while a FailingAllocations is in scope, every
// allocation by operator new of a size in [least, most] made on another thread than the
// one that made the FailingAllocations throws std::bad_alloc. A test binary that uses it
// links tests/support/failing_new.cc, which replaces the global operator new and delete
// (malloc and free underneath, so the sanitizers still see every allocation).
#pragma once

#include <cstddef>

namespace zirn_test {

class FailingAllocations {
 public:
  FailingAllocations(std::size_t least, std::size_t most);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // How many allocations failed so far.
  [[nodiscard]] static int failed();
};

}  // namespace zirn_test
