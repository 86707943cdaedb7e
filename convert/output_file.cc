// Whole files by rename.
#include "convert/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "posix/fd_io.h"

namespace convert {
namespace {

// The temporary files that exist now, so that an interrupted run can remove them, even
// from a signal handler: a fixed table of atomics, each pointing at the name a
// PendingOutput holds, and no lock.
constexpr std::size_t kTemporarySlots = 1024;  // as many as the most files at once (-j)
std::atomic<const char*> temporaries[kTemporarySlots];
static_assert(std::atomic<const char*>::is_always_lock_free);
std::atomic<int> creating{0};       // temporary files being made and not yet in the table
std::atomic<bool> removing{false};  // the run is being ended: no new temporary files
std::atomic<bool> removed{false};   // and those in the table are gone

// Makes a temporary file from `name`, a template ending in XXXXXX, and puts it in the
// table as `kept`, which then holds its name; returns its descriptor, or -1 with errno.
int make_temporary(std::string name, std::string& kept) {
  // Counted while it is being made, so that a removal waits for it to reach the table.
  creating.fetch_add(1);
  int fd = -1;
  if (removing.load()) {
    errno = EINTR;
  } else if ((fd = ::mkostemp(name.data(), O_CLOEXEC)) >= 0) {
    kept = std::move(name);
    std::size_t slot = 0;
    for (; slot < kTemporarySlots; ++slot) {
      const char* empty = nullptr;
      if (temporaries[slot].compare_exchange_strong(empty, kept.c_str())) break;
    }
    if (slot == kTemporarySlots) {
      ::unlink(kept.c_str());
      ::close(fd);
      kept.clear();
      fd = -1;
      errno = EMFILE;
    }
  }
  const int error = errno;
  creating.fetch_sub(1);
  errno = error;
  return fd;
}

// Takes a name out of the table. While a removal is reading the table the name must stay:
// its owner waits for the removal to end before it lets the name go.
void forget_temporary(const std::string& name) {
  for (std::atomic<const char*>& slot : temporaries) {
    const char* mine = name.c_str();
    if (slot.compare_exchange_strong(mine, nullptr)) break;
  }
  const timespec millisecond{0, 1000000};
  while (removing.load() && !removed.load()) ::nanosleep(&millisecond, nullptr);
}

Failure reason(int error = errno) { return Failure{Problem::system, std::strerror(error)}; }

}  // namespace

PendingOutput::PendingOutput(std::string path, mode_t new_mode) : path_(std::move(path)) {
  const std::size_t slash = path_.rfind('/');
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.empty()) {
    failure_ = reason(EISDIR);
    return;
  }
  mode_t mode = new_mode;
  struct stat existing {};
  if (::stat(path_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      failure_ = reason(EISDIR);
      return;
    }
    if (!S_ISREG(existing.st_mode)) {
      failure_ = Failure{Problem::not_regular, ""};
      return;
    }
    mode = existing.st_mode & 07777;
  }
  // A short hidden name beside the target: the same file system, so the rename is
  // atomic, and short enough for any folder that takes the target's name.
  std::string name =
      (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + ".zirn-XXXXXX";
  fd_.reset(make_temporary(std::move(name), temporary_));
  if (!fd_.valid()) {
    failure_ = reason();
    return;
  }
  if (::fchmod(fd_.get(), mode) != 0) failure_ = reason();
}

PendingOutput::~PendingOutput() {
  fd_.reset();
  if (temporary_.empty()) return;
  if (!committed_) ::unlink(temporary_.c_str());
  forget_temporary(temporary_);
}

Status PendingOutput::made() const {
  if (failure_) return *failure_;
  return Done{};
}

Status PendingOutput::commit(std::span<const std::uint8_t> bytes) {
  if (failure_) return *failure_;
  // On the disk before it takes the target's name: a crash then leaves the old file or
  // the new one, never a name on a file whose bytes never arrived.
  if (!posix::write_all(fd_.get(), bytes) || ::fsync(fd_.get()) != 0) return reason();
  const int fd = fd_.release();
  if (::close(fd) != 0) return reason();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return reason();
  committed_ = true;
  return Done{};
}

void remove_temporary_files() {
  // Only what is safe in a signal handler: atomics, nanosleep and unlink.
  removing.store(true);
  // Those being made reach the table first; a bound, in case this interrupted one of them.
  const timespec millisecond{0, 1000000};
  for (int i = 0; i < 1000 && creating.load() > 0; ++i) ::nanosleep(&millisecond, nullptr);
  for (std::atomic<const char*>& slot : temporaries)
    if (const char* name = slot.load()) ::unlink(name);
  removed.store(true);
}

}  // namespace convert
