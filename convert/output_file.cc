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

std::string reason() { return std::strerror(errno); }

}  // namespace

PendingOutput::PendingOutput(std::string path, mode_t new_mode) : path_(std::move(path)) {
  const std::size_t slash = path_.rfind('/');
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.empty()) {
    failure_ = std::strerror(EISDIR);
    return;
  }
  mode_t mode = new_mode;
  struct stat existing {};
  if (::stat(path_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      failure_ = std::strerror(EISDIR);
      return;
    }
    mode = existing.st_mode & 07777;
  }
  // A hidden name beside the target: the same file system, so the rename is atomic.
  std::string name = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) +
                     "." + base + ".XXXXXX";
  {
    const std::lock_guard<std::mutex> lock(temporaries_mutex);
    if (interrupted) {
      failure_ = std::strerror(EINTR);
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

std::optional<std::string> PendingOutput::commit(std::span<const std::uint8_t> bytes) {
  if (failure_) return failure_;
  if (!posix::write_all(fd_.get(), bytes) || ::fsync(fd_.get()) != 0) return reason();
  const int fd = fd_.release();
  if (::close(fd) != 0) return reason();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return reason();
  committed_ = true;
  return std::nullopt;
}

void remove_temporary_files() {
  const std::lock_guard<std::mutex> lock(temporaries_mutex);
  interrupted = true;
  for (const std::string& name : temporaries()) ::unlink(name.c_str());
}

}  // namespace convert
