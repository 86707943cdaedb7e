// Whole files by rename.
#include "convert/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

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

// Makes a file of a new name from `name`, a template ending in XXXXXX, as mkostemp does,
// but asking for the permissions `mode` as open asks: the kernel masks them by the
// umask, or by the folder's default ACL where it has one, as for any new file. Returns
// its descriptor, or -1 with errno.
int make_unique(std::string& name, mode_t mode) {
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  static std::atomic<std::uint64_t> calls{0};
  constexpr std::size_t kRandom = 6;
  for (int tries = 0; tries < 100; ++tries) {
    // The name need not be secret (O_EXCL never opens another's file), only unlikely to
    // be taken: the kernel's random bits, else the clock's and a count's.
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      bits = (static_cast<std::uint64_t>(now.tv_nsec) ^ (calls.fetch_add(1) << 32U)) *
             0x9E3779B97F4A7C15ULL;
    }
    for (std::size_t i = 0; i < kRandom; ++i, bits >>= 6U)
      name[name.size() - kRandom + i] = kLetters[bits % kLetters.size()];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes a temporary file from `name`, a template ending in XXXXXX, with `mode` (see
// make_unique), and puts it in the table as `kept`, which then holds its name; returns
// its descriptor, or -1 with errno.
int make_temporary(std::string name, mode_t mode, std::string& kept) {
  // Counted while it is being made, so that a removal waits for it to reach the table.
  creating.fetch_add(1);
  int fd = -1;
  if (removing.load()) {
    errno = EINTR;
  } else if ((fd = make_unique(name, mode)) >= 0) {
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

// The bytes of a list of attribute names or of one value: the size asked first, then the
// bytes, again if they grew meanwhile. None, with errno, when the call fails.
template <typename Get>
std::optional<std::string> sized(Get get) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  errno = ERANGE;
  return std::nullopt;
}

// The names in a list from listxattr; none where the file system keeps no attributes.
std::optional<std::vector<std::string>> names_in(const std::optional<std::string>& list) {
  if (!list) {
    if (errno == ENOTSUP) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list->size();) {
    const std::size_t end = std::min(list->find('\0', at), list->size());
    if (end > at) names.push_back(list->substr(at, end - at));
    at = end + 1;
  }
  return names;
}

bool is_acl(const std::string& name) {
  return name == "system.posix_acl_access" || name == "system.posix_acl_default";
}

// The security modules' own attributes: labels they set on a new file themselves.
bool of_security_modules(const std::string& name) { return name.starts_with("security."); }

// Attributes about the old bytes that the kernel drops or makes anew for new ones: file
// capabilities (any write drops them) and the integrity records of the contents.
bool of_the_old_bytes(const std::string& name) {
  return name == "security.capability" || name == "security.ima" || name == "security.evm";
}

Failure not_kept(const std::string& name, int error) {
  const std::string what = name.empty()   ? "its extended attributes"
                           : is_acl(name) ? "its ACL"
                                          : "its extended attribute " + name;
  return Failure{Problem::refused,
                 what + " cannot be kept (" + std::strerror(error) + "); not replaced"};
}

// The new file `fd` gets the extended attributes and ACLs of the file it replaces, and
// none that the old one did not have (such as an ACL from its folder's default). An ACL
// or other attribute that cannot be kept refuses the output: without its ACL the file's
// group bits, which show the ACL's mask, would widen the group's access. Only the
// security modules' labels are theirs to decide.
Status keep_attributes(int fd, const std::string& old_path) {
  const char* old = old_path.c_str();
  const std::optional<std::vector<std::string>> old_names =
      names_in(sized([old](char* b, std::size_t n) { return ::listxattr(old, b, n); }));
  if (!old_names) return not_kept("", errno);
  const std::optional<std::vector<std::string>> new_names =
      names_in(sized([fd](char* b, std::size_t n) { return ::flistxattr(fd, b, n); }));
  if (!new_names) return not_kept("", errno);
  for (const std::string& name : *new_names) {
    if (of_security_modules(name) ||
        std::find(old_names->begin(), old_names->end(), name) != old_names->end())
      continue;
    if (::fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA) return not_kept(name, errno);
  }
  for (const std::string& name : *old_names) {
    if (of_the_old_bytes(name)) continue;
    const char* n = name.c_str();
    const std::optional<std::string> value =
        sized([old, n](char* b, std::size_t size) { return ::getxattr(old, n, b, size); });
    if (!value) {
      if (errno == ENODATA || of_security_modules(name)) continue;  // gone since, or theirs
      return not_kept(name, errno);
    }
    const std::optional<std::string> now =
        sized([fd, n](char* b, std::size_t size) { return ::fgetxattr(fd, n, b, size); });
    if (now == value) continue;
    if (::fsetxattr(fd, n, value->data(), value->size(), 0) != 0 && !of_security_modules(name))
      return not_kept(name, errno);
  }
  return Done{};
}

// The owner and group of the file replaced, as far as the runner may give them: the
// group alone when the owner cannot be set, else what the system gave. Returns the
// permissions the new file may have of the old one's: all of them, or without the
// group's where the group could not be kept (the runner is neither root nor in it), so
// that the group the file has now, another, never gets what the old one had.
mode_t keep_owner(int fd, const struct stat& old) {
  const mode_t permissions = old.st_mode & 0777;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return permissions;
  [[maybe_unused]] const int group_only = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  struct stat now {};
  if (::fstat(fd, &now) == 0 && now.st_gid == old.st_gid) return permissions;
  return permissions & ~static_cast<mode_t>(S_IRWXG);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// How the file system marks a file or folder that cannot be changed so (chattr +i, +a):
// "immutable", "append-only", or none, also where the file system keeps no such marks.
// No file in an append-only folder can be renamed or removed, so a replace there would
// fail and leave its temporary file behind; an append-only or immutable file cannot be
// renamed over.
std::optional<std::string> fixed_mark(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, 0, &info) != 0) return std::nullopt;
  const auto marked = [&info](std::uint64_t attribute) {
    return (info.stx_attributes_mask & attribute) != 0 && (info.stx_attributes & attribute) != 0;
  };
  if (marked(STATX_ATTR_IMMUTABLE)) return "immutable";
  if (marked(STATX_ATTR_APPEND)) return "append-only";
  return std::nullopt;
}

// Whether a file may be renamed into `folder`'s name `what` stands for ("replaced",
// "written"): not where the folder is marked so.
Status folder_takes_renames(const std::string& folder, const std::string& what) {
  if (const std::optional<std::string> mark = fixed_mark(folder))
    return Failure{Problem::refused, "its folder is " + *mark + "; not " + what};
  return Done{};
}

// A file system without modes (FAT, some network ones) says so thus: the file is written
// all the same, with the permissions it gives.
bool has_no_modes(int error) { return error == ENOSYS || error == EPERM || error == EOPNOTSUPP; }

}  // namespace

Status replaceable(const std::string& path, const struct stat& existing) {
  // By the effective ids, as opening it to write would be judged: root may still.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return reason();
  if (existing.st_nlink > 1) return Failure{Problem::refused, "has other hard links; not replaced"};
  if (const std::optional<std::string> mark = fixed_mark(path))
    return Failure{Problem::refused, "is " + *mark + "; not replaced"};
  return folder_takes_renames(folder_of(path), "replaced");
}

PendingOutput::PendingOutput(std::string path) : PendingOutput(std::move(path), true) {}

PendingOutput::PendingOutput(std::string path, bool may_be_unnamed) : path_(std::move(path)) {
  const std::size_t slash = path_.rfind('/');
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.empty()) {
    failure_ = reason(EISDIR);
    return;
  }
  // The plan followed every symbolic link already: one here now was put in since, and is
  // not a regular file to replace, nor followed to another.
  struct stat existing {};
  const bool replacing = ::lstat(path_.c_str(), &existing) == 0;
  if (replacing) {
    if (S_ISDIR(existing.st_mode)) {
      failure_ = reason(EISDIR);
      return;
    }
    if (!S_ISREG(existing.st_mode)) {
      failure_ = Failure{Problem::not_regular, ""};
      return;
    }
    if (const Status may = replaceable(path_, existing); !may) {
      failure_ = may.failure();
      return;
    }
  }
  const std::string folder =
      slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  // A new target's bytes go to a file without a name in its folder, named only when whole
  // (linkat): one change to the folder instead of a create and a rename, each made under
  // the folder's lock, and nothing left behind by a run that ends at any point. Where the
  // file system or kernel makes no such file, a named one is made below, as for a replaced
  // target, with the same failure when the folder cannot take it.
  //
  // A new file is asked for as `cat > new` asks (0666), and the kernel gives it what the
  // umask leaves or, where its folder has a default ACL, what that ACL gives (the umask
  // is not applied then: the ACL replaces it). Its mode is never set afterwards, which
  // would put the umask back over the ACL's mask. A replaced file's bytes are the
  // runner's alone until it has the old file's permissions.
  const mode_t asked = replacing ? 0600 : 0666;
  if (!replacing && may_be_unnamed)
    fd_.reset(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, asked));
  if (fd_.valid()) {
    unnamed_ = true;
  } else {
    // A short hidden name beside the target: the same file system, so the rename is
    // atomic, and short enough for any folder that takes the target's name; never where
    // it could not be renamed, nor removed.
    if (!replacing) {
      if (const Status may = folder_takes_renames(folder.empty() ? "." : folder, "written"); !may) {
        failure_ = may.failure();
        return;
      }
    }
    fd_.reset(make_temporary(folder + ".zirn-XXXXXX", asked, temporary_));
    if (!fd_.valid()) {
      failure_ = reason();
      return;
    }
  }
  if (!replacing) return;
  const mode_t permissions = keep_owner(fd_.get(), existing);
  if (const Status kept = keep_attributes(fd_.get(), path_); !kept) {
    failure_ = kept.failure();
    return;
  }
  // Last: on a file with an ACL the mode's group bits set its mask, as they did on the old.
  // The permissions alone: a setuid, setgid or sticky bit is never given to new bytes.
  if (::fchmod(fd_.get(), permissions) != 0 && !has_no_modes(errno)) failure_ = reason();
}

PendingOutput::~PendingOutput() {
  fd_.reset();
  if (temporary_.empty()) return;
  if (!committed_) ::unlink(temporary_.c_str());
  forget_temporary(temporary_);
}

Status PendingOutput::ready() const {
  if (failure_) return *failure_;
  return Done{};
}

Status PendingOutput::commit(std::span<const std::uint8_t> bytes) {
  if (failure_) return *failure_;
  // On the disk before it takes the target's name: a crash then leaves the old file or
  // the new one, never a name on a file whose bytes never arrived.
  if (!posix::write_all(fd_.get(), bytes) || ::fsync(fd_.get()) != 0) return reason();
  if (unnamed_) return name_unnamed(bytes);
  const int fd = fd_.release();
  if (::close(fd) != 0) return reason();
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return reason();
  committed_ = true;
  return Done{};
}

Status PendingOutput::name_unnamed(std::span<const std::uint8_t> bytes) {
  // The name is given to the whole file, never taken from another: linkat fails where the
  // target exists. A target made since the run looked (EEXIST), a system where the file
  // cannot be named through /proc (ENOENT), any failure: the same bytes go the named way,
  // the target judged as any existing one is, and a failure there is the one reported.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    fd_.reset();
    PendingOutput named(path_, false);
    return named.commit(bytes);
  }
  // The bytes are on the disk already (fsync): closing can lose nothing of them.
  fd_.reset();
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
