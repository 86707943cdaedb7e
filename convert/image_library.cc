// Loading the image module: looked for beside the program (a build folder) and in the
// library folder of the prefix it was installed into, never on a search path, so that no
// environment can put other code into the converter.
#include "convert/image_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"

extern char** environ;

namespace convert {
namespace {

std::string program_folder() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Moves the process `child`, just started, off the CPU this process runs on, if it is
// there; where it may run is left as it was. Both processes then start a library (tens of
// milliseconds of CPU each, mostly its libraries' own initialisers), and the kernel, which
// wakes this process from posix_spawn on or beside the child's CPU, often left the two
// taking turns on one CPU until its balancer parted them: a 24-megapixel photo took ~10%
// longer so when zirn-convert ran under a shell that waits for it.
void move_off_this_cpu(pid_t child) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(child, sizeof allowed, &allowed) != 0) return;
  const int cpu = ::sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  const auto here = static_cast<std::size_t>(cpu);
  if (!CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2) return;
  cpu_set_t elsewhere = allowed;
  CPU_CLR(here, &elsewhere);
  // Moved at once where it is not allowed; the mask put back leaves it where it went.
  if (::sched_setaffinity(child, sizeof elsewhere, &elsewhere) == 0)
    (void)::sched_setaffinity(child, sizeof allowed, &allowed);
}

// Starts the decoding process `program` with the run's settings; the converter's end of
// its socket, or why it does not start. It ends when this socket closes
// (its workers killed and reaped first), and is waited for then (~ImageModule), so that
// what it and its workers used counts as this process's children's.
Result<posix::UniqueFd> start_decoder(const std::string& program, const ModuleSettings& settings,
                                      pid_t& pid) {
  const auto failed = [&program](int error) {
    return Failure{Problem::no_library, program.substr(program.rfind('/') + 1) +
                                            " did not start: " + std::strerror(error)};
  };
  std::array<int, 2> pair{};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair.data()) != 0)
    return failed(errno);
  posix::UniqueFd ours(pair[0]);
  const posix::UniqueFd theirs(pair[1]);
  const std::vector<std::string> args = {program,
                                         "--serve",
                                         std::to_string(settings.jobs),
                                         std::to_string(settings.threads),
                                         settings.allow_untrusted ? "1" : "0",
                                         std::to_string(settings.max_memory),
                                         std::to_string(settings.max_seconds)};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its socket as descriptor 3; every other of ours is close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (e != 0) {
    pid = -1;
    return failed(e);
  }
  move_off_this_cpu(pid);
  return ours;
}

}  // namespace

void ImageModule::start() {
  const std::string folder = program_folder();
  if (folder.empty()) {
    why_ = "the program's folder is unknown";
    return;
  }
  std::string errors;
  for (const std::string& path :
       {folder + "/" + kImageModuleFile, folder + "/../lib/zirn/" + kImageModuleFile}) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    ModuleSettings settings = settings_;
    settings.argv0 = argv0_.c_str();
    // The decoding process first: it starts its own library while the module loads.
    Result<posix::UniqueFd> started =
        start_decoder(path.substr(0, path.rfind('/') + 1) + kDecoderFile, settings, decoder_);
    if (!started) {
      why_ = started.failure().detail;
      return;
    }
    posix::UniqueFd decoder = std::move(*started);
    settings.decoder_socket = decoder.get();
    // Kept loaded for the rest of the process: the library's threads and types live in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = ::dlerror();
      why_ = e != nullptr ? e : "the image module does not load";
      return;
    }
    using Entry = ImageLibrary* (*)(const ModuleSettings*);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kImageModuleEntry));
    if (entry == nullptr) {
      why_ = path + " is not the image module";
      return;
    }
    // The module takes the socket, whether it starts or not.
    (void)decoder.release();
    library_ = entry(&settings);
    if (library_ == nullptr) {
      why_ = "libvips did not start";
      return;
    }
    end_ = reinterpret_cast<void (*)()>(::dlsym(handle, kImageModuleEnd));
    return;
  }
  why_ = std::string(kImageModuleFile) + " is not installed beside the program";
}

ImageModule::~ImageModule() {
  if (end_ != nullptr) end_();
  // The decoding process's socket is closed by now (by the module's end, or with the
  // module that did not start): it kills its workers and ends.
  if (decoder_ > 0)
    while (::waitpid(decoder_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Result<ImageLibrary*> ImageModule::get() {
  std::call_once(once_, [this] { start(); });
  if (library_ == nullptr) return Failure{Problem::no_library, why_};
  return library_;
}

}  // namespace convert
