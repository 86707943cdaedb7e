// Whole files by rename.
#include "convert/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "posix/fd_io.h"

namespace convert {
namespace {

// The temporary files that exist now, so that an interrupted run can remove them.
std::mutex temporaries_mutex;
bool interrupted = false;  // no new temporary files once the run is being ended
std::set<std::string>& temporaries() {
  static std::set<std::string> names;
  return names;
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
  {
    const std::lock_guard<std::mutex> lock(temporaries_mutex);
    if (interrupted) {
      failure_ = reason(EINTR);
      return;
    }
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd_.valid()) {
      failure_ = reason();
      return;
    }
    temporary_ = name;
    temporaries().insert(temporary_);
  }
  if (::fchmod(fd_.get(), mode) != 0) failure_ = reason();
}

PendingOutput::~PendingOutput() {
  fd_.reset();
  if (temporary_.empty()) return;
  const std::lock_guard<std::mutex> lock(temporaries_mutex);
  if (!committed_) ::unlink(temporary_.c_str());
  temporaries().erase(temporary_);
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
  const std::lock_guard<std::mutex> lock(temporaries_mutex);
  interrupted = true;
  for (const std::string& name : temporaries()) ::unlink(name.c_str());
}

}  // namespace convert
