// The global operator new and delete, over malloc and free, with the failures that
// FailingAllocations asks for.
#include "tests/support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace zirn_test {
namespace {

// Every operator new here asks fails() first and goes to malloc only when it says no. A
// FailingAllocations object sets the size range, the spared thread and the count, then arms the
// check; its destructor disarms it. This state is global, so two objects alive at once would share
// one range, and the end of either disarms both.
std::atomic<bool> armed{false};
std::atomic<std::size_t> least_size{0}, most_size{0};
std::atomic<std::thread::id> spared{};
std::atomic<int> failures{0};

// The acquire load pairs with the constructor's release store, so a thread that sees armed also
// sees the range and spared thread set before it. With least 100 and most 200, a request for 200
// fails and one for 201 does not.
bool fails(std::size_t n) {
  if (!armed.load(std::memory_order_acquire)) return false;
  if (n < least_size.load(std::memory_order_relaxed) ||
      n > most_size.load(std::memory_order_relaxed))
    return false;
  if (std::this_thread::get_id() == spared.load(std::memory_order_relaxed)) return false;
  failures.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

FailingAllocations::FailingAllocations(std::size_t least, std::size_t most) {
  least_size.store(least, std::memory_order_relaxed);
  most_size.store(most, std::memory_order_relaxed);
  spared.store(std::this_thread::get_id(), std::memory_order_relaxed);
  failures.store(0, std::memory_order_relaxed);
  armed.store(true, std::memory_order_release);
}

// Leaves the count alone, so failed() still answers until the next object resets it.
FailingAllocations::~FailingAllocations() { armed.store(false, std::memory_order_release); }

int FailingAllocations::failed() { return failures.load(std::memory_order_relaxed); }

}  // namespace zirn_test

void* operator new(std::size_t n) {
  if (zirn_test::fails(n)) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory, so zero asks for one byte.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Forwards, so an array request is checked and counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
