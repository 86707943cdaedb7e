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
#include "posix/unique_fd.h"

namespace convert {
namespace {

// The temporary files being written now, so that an interrupted run can remove them.
std::mutex temporaries_mutex;
std::set<std::string>& temporaries() {
  static std::set<std::string> names;
  return names;
}

// A temporary file that is removed when it goes, unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string name) : name_(std::move(name)) {
    const std::lock_guard<std::mutex> lock(temporaries_mutex);
    temporaries().insert(name_);
  }
  ~TemporaryFile() {
    if (!kept_) ::unlink(name_.c_str());
    const std::lock_guard<std::mutex> lock(temporaries_mutex);
    temporaries().erase(name_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void keep() { kept_ = true; }

 private:
  std::string name_;
  bool kept_ = false;
};

std::string reason() { return std::strerror(errno); }

}  // namespace

std::optional<std::string> write_whole_file(const std::string& path,
                                            std::span<const std::uint8_t> bytes, mode_t new_mode) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return std::string(std::strerror(EISDIR));
  // A hidden name beside the target: the same file system, so the rename is atomic.
  std::string name = (slash == std::string::npos ? std::string() : folder) + "." + base + ".XXXXXX";
  mode_t mode = new_mode;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return std::string(std::strerror(EISDIR));
    mode = existing.st_mode & 07777;
  }
  posix::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return reason();
  TemporaryFile temporary(name);
  if (::fchmod(fd.get(), mode) != 0) return reason();
  if (!posix::write_all(fd.get(), bytes)) return reason();
  if (::fsync(fd.get()) != 0) return reason();
  if (::close(fd.get()) != 0) {
    (void)fd.release();
    return reason();
  }
  (void)fd.release();
  if (::rename(name.c_str(), path.c_str()) != 0) return reason();
  temporary.keep();
  return std::nullopt;
}

void remove_temporary_files() {
  const std::lock_guard<std::mutex> lock(temporaries_mutex);
  for (const std::string& name : temporaries()) ::unlink(name.c_str());
}

}  // namespace convert
