// zirn-convert: raw pictures to PNG and images to raw pictures. The entry reads the
// command line, plans the run and hands the batch its settings. The image library is a
// module of its own, loaded only when the run meets an image.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "convert/batch.h"
#include "convert/convert.h"
#include "convert/image_library.h"
#include "convert/memory.h"
#include "convert/options.h"
#include "convert/plan.h"
#include "posix/fd_io.h"
#include "text/visible.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZIRN_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZIRN_SANITIZER_REPORTS 1
#endif
#endif
#ifdef ZIRN_SANITIZER_REPORTS
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZIRN_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIRN_LEAK_CHECKS 1
#endif
#endif

#ifdef ZIRN_LEAK_CHECKS
// The HEIF encoder's own leak (x265 keeps a buffer for the process once it has encoded, as
// a .heic output has it do), not ours. LeakSanitizer calls this by name.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
// And said nowhere: the run's standard error is its own lines.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

#ifndef ZIRN_VERSION
#define ZIRN_VERSION "unknown"
#endif

namespace {

// Standard error as it was given, for the converter's own lines (-1 when it was closed).
// Descriptor 2 itself is /dev/null for the rest of the run, so that what the image
// library and the decoders under it print of their own (GLib's warnings, a decoder's
// debugging lines) never breaks into those lines.
int keep_standard_error_for_our_lines() {
  const int messages_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0 && null != STDERR_FILENO) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
#ifdef ZIRN_SANITIZER_REPORTS
  // A sanitizer's report is for whoever reads our lines.
  if (messages_fd >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(messages_fd)));
#endif
  return messages_fd;
}

void put(int fd, std::string_view text) {
  // A closed standard output or error: the status still says how it went.
  posix::write_best_effort(fd, text);
}

// The whole run: its exit status. `messages_fd`: where its lines go.
int run(int argc, char** argv, int messages_fd) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const convert::Command command = convert::parse_command_line(args);
  switch (command.action) {
    case convert::Action::help:
      put(STDOUT_FILENO, convert::usage_text());
      return 0;
    case convert::Action::version:
      put(STDOUT_FILENO, "zirn-convert " ZIRN_VERSION "\n");
      return 0;
    case convert::Action::usage_error:
      // The line may hold a name the user gave: shown visibly, as every name is.
      put(messages_fd, "zirn-convert: " + text::visible(command.error) + "\n");
      put(messages_fd, convert::usage_text());
      return 2;
    case convert::Action::convert:
      break;
  }
  const convert::Options& options = command.options;
  convert::BatchSettings settings;
  settings.jobs =
      std::min<int>(convert::jobs_within(options.jobs, std::thread::hardware_concurrency(),
                                         options.max_memory, convert::available_memory()),
                    static_cast<int>(options.inputs.size()));
  settings.error_fd = messages_fd;
  settings.progress = messages_fd >= 0 && ::isatty(messages_fd) == 1;
  // A file-size limit makes a write fail like a full disk, not end the run.
  ::signal(SIGXFSZ, SIG_IGN);
  // A reader of standard output that goes away makes that write fail, not end the run.
  ::signal(SIGPIPE, SIG_IGN);

  // The threads of a run of one input are all its own; in a run of many, each input has
  // one, so that -j says how many cores the run keeps busy.
  const unsigned cores = std::thread::hardware_concurrency();
  const int threads = options.inputs.size() == 1 ? static_cast<int>(std::max(1U, cores)) : 1;
  convert::ImageModule module(argv[0], {.jobs = settings.jobs,
                                        .threads = threads,
                                        .allow_untrusted = options.allow_untrusted,
                                        .max_memory = options.max_memory,
                                        .max_seconds = options.max_seconds});
  settings.library = [&module] { return module.get(); };
  const convert::Result<convert::Plan> plan =
      convert::make_plan(options, settings.library, settings.jobs);
  if (!plan) {
    put(messages_fd, "zirn-convert: " + convert::describe(plan.failure()) + "\n");
    return 1;
  }
  return convert::run_batch(*plan, options, settings);
}

// Freed memory kept for the next input rather than given back to the system after each:
// an input's buffers (a shrunk image in floats is megabytes) are allocated and freed
// anew for every input, and the allocator's default gave each back at once (munmap, or
// the top of a thread's heap trimmed with madvise), so that the next input's first touch
// of every page faulted again: a third of the time of a run of small JPEGs. Up to 32 MiB
// kept free a thread (the allocator's most for a thread's heap is 64 MiB), within the
// memory each input may take (--max-memory, 16 MiB at the least, and 256 by default).
void keep_freed_memory_for_the_next_input() {
#ifdef __GLIBC__
  constexpr int kKept = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kKept);
  ::mallopt(M_TRIM_THRESHOLD, kKept);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keep_freed_memory_for_the_next_input();
  // Each input's conversion catches its own failures; what escapes is a failure of the
  // run, said in one line rather than as an abort.
  const int messages_fd = keep_standard_error_for_our_lines();
  try {
    return run(argc, argv, messages_fd);
  } catch (const std::exception& e) {
    put(messages_fd, std::string("zirn-convert: ") + e.what() + "\n");
    return 1;
  }
}
