// fsync and fdatasync that hold the program there, for LD_PRELOAD under the converter: a
// test catches the run while its temporary files exist. Each call waits until the file
// named by ZIRN_FSYNC_GATE exists, then returns success, or, when ZIRN_FSYNC_FAULT names
// a fault, makes that fault happen in the calling thread: segv (a write through a null
// pointer), overflow (a stack overflow), bus (a mapped page past the end of its file), fpe
// (an integer division by zero), ill (an undefined instruction), trap (a breakpoint) or
// abort.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Read from memory every time, so that the compiler makes the faults as written.
volatile int zero = 0;
volatile int one = 1;
volatile int* volatile nowhere = nullptr;

// Recursion the compiler cannot turn into a loop: each frame's bytes are used after the
// call returns.
__attribute__((noinline)) int deeper(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (zero != 0) return 0;  // never, but the compiler cannot know
  return deeper(depth + 1) + frame[0];
}

void fault(const char* kind) {
  if (std::strcmp(kind, "segv") == 0) {
    *nowhere = 1;
  } else if (std::strcmp(kind, "overflow") == 0) {
    zero = deeper(0);
  } else if (std::strcmp(kind, "bus") == 0) {
    std::FILE* empty = std::tmpfile();
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(empty), 0);
    zero = *static_cast<volatile unsigned char*>(page);
  } else if (std::strcmp(kind, "fpe") == 0) {
    zero = one / zero;
  } else if (std::strcmp(kind, "ill") == 0) {
    __builtin_trap();
  } else if (std::strcmp(kind, "trap") == 0) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("int3");
#elif defined(__aarch64__)
    asm volatile("brk #0");
#endif
  } else if (std::strcmp(kind, "abort") == 0) {
    std::abort();
  }
}

int hold() {
  if (const char* gate = std::getenv("ZIRN_FSYNC_GATE")) {
    // Checked every millisecond until the test makes it: the worker is held on the gate,
    // not for a time, and a signal meanwhile finds it here.
    const timespec millisecond{0, 1000000};
    while (::access(gate, F_OK) != 0) ::nanosleep(&millisecond, nullptr);
  }
  if (const char* kind = std::getenv("ZIRN_FSYNC_FAULT")) fault(kind);
  return 0;
}

}  // namespace

extern "C" int fsync(int) { return hold(); }

extern "C" int fdatasync(int) { return hold(); }
