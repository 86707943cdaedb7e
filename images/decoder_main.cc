// zirn-convert-decoder: the forking process that zirn-convert's image module starts
// beside itself (never run by hand). Its socket to the converter is descriptor 3; its
// arguments: --serve JOBS THREADS ALLOW_UNTRUSTED MAX_MEMORY_MIB MAX_SECONDS. The
// allocator's failures are noted on the worker's channel before anything else happens,
// so that a decoder that aborts when memory runs out (GLib's, Rust's) is known to have
// met its memory limit rather than to have crashed.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "images/decoder_channel.h"
#include "images/decoder_serve.h"
#include "images/image_in.h"
#include "images/sandbox.h"

#ifdef ZIRN_TEST_HOOKS
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <string>
#endif

namespace {

int number(const char* text) {
  int v = 0;
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : -1;
}

#ifdef ZIRN_TEST_HOOKS
// A test build's worker tries what ZIRN_TEST_DECODER_TRIES names before its task, as a
// hostile decoder would: "open:PATH" opens a file and, when that works, fails the input
// with what it read; "socket" makes a socket and connects it to port 9 of this host;
// "exec" starts /bin/true; "sleep" sleeps for ever, using no CPU; "xcpu" takes SIGXCPU at
// once, as the kernel sends it at the CPU limit (its count of the worker's seconds and
// the worker's own differ by milliseconds: it may come a little before). A sandbox that holds
// leaves open failing (the task then goes on) and kills the worker at the others (at its
// wall-clock limit for "sleep").
void try_what_the_test_asks() {
  const char* tries = std::getenv("ZIRN_TEST_DECODER_TRIES");
  if (tries == nullptr) return;
  const std::string what = tries;
  if (what.starts_with("open:")) {
    const int fd = ::open(what.c_str() + 5, O_RDONLY);
    if (fd < 0) return;
    char bytes[64] = {};
    const ssize_t n = ::read(fd, bytes, sizeof bytes - 1);
    (void)images::send_failure(
        images::worker_channel(),
        convert::Failure{
            convert::Problem::refused,
            "the worker read " + std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0)});
    ::_exit(0);
  }
  if (what == "socket") {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    (void)images::send_failure(
        images::worker_channel(),
        convert::Failure{convert::Problem::refused, "the worker has a socket"});
    ::_exit(0);
  }
  if (what == "sleep") {
    for (;;) ::sleep(1000);
  }
  if (what == "xcpu") ::raise(SIGXCPU);
  if (what == "exec") {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execv("/bin/true", argv);
  }
}
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if !defined(__has_feature)
#define ZIRN_WATCH_ALLOCATIONS 1
#elif !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define ZIRN_WATCH_ALLOCATIONS 1
#endif
#endif

#ifdef ZIRN_WATCH_ALLOCATIONS
// The C library's allocator under its own names, each failure noted first. These
// replace malloc and its kin for the whole process, the decoders' libraries included.
// The C library's own names for them, reserved to it: declared here to be called.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {
void* noted(void* p) {
  if (p == nullptr && images::worker_channel() >= 0)
    images::send_no_memory(images::worker_channel());
  return p;
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) { return noted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return noted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
  void* q = __libc_realloc(p, n);
  return n == 0 ? q : noted(q);
}
void* memalign(std::size_t alignment, std::size_t n) {
  return noted(__libc_memalign(alignment, n));
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  return noted(__libc_memalign(alignment, n));
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = noted(__libc_memalign(alignment, n));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // A worker decodes one input after another: the memory freed by one is kept for the
  // next (up to 32 MiB, as in the converter) rather than returned and faulted in again.
  // It stays within the worker's limit, which counts it.
  constexpr int kKept = 32 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kKept);
  ::mallopt(M_TRIM_THRESHOLD, kKept);
#endif
  if (argc != 7 || std::string_view(argv[1]) != "--serve") return 2;
  const int jobs = number(argv[2]), threads = number(argv[3]), untrusted = number(argv[4]);
  const int memory = number(argv[5]), seconds = number(argv[6]);
  if (jobs < 1 || threads < 1 || untrusted < 0 || memory < 1 || seconds < 1) return 2;
  // The converter gone: a write to it fails rather than ends the process.
  ::signal(SIGPIPE, SIG_IGN);
  // A worker's end is read from a signalfd: blocked before the library starts any
  // thread, so that no thread of its takes SIGCHLD instead.
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &child, nullptr);
  // Fonts for an SVG's text: fontconfig loaded here, once, and its folders readable. It
  // loads on a thread of its own while the library starts (~6 ms of the ~35 this start
  // takes, which the first input waits for), joined before the first fork, so that each
  // worker is still a copy of a process of one thread. Where no thread can be had (a
  // limit on processes, which counts threads), they load after the library instead, so
  // that what fails is the worker's start, said as such.
  std::vector<std::string> readable;
  std::optional<std::thread> fonts;
  try {
    fonts.emplace([&readable] { readable = images::font_folders(); });
  } catch (const std::system_error&) {
  }
  const bool started = images::start_vips(argv[0], jobs, threads, untrusted != 0, true);
  if (fonts)
    fonts->join();
  else
    readable = images::font_folders();
  if (!started) return 1;
  images::ServeSettings settings;
  settings.limits = {memory, threads, seconds};
  if (untrusted != 0)
    for (std::string& folder : images::imagemagick_folders()) readable.push_back(std::move(folder));
  const images::ReadableFolders folders(readable);
  settings.readable_ruleset = folders.fd();
#ifdef ZIRN_TEST_HOOKS
  settings.confined_hook = try_what_the_test_asks;
#endif
  return images::serve(3, settings);
}
