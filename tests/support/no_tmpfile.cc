// A system where a file without a name cannot be made or named, for LD_PRELOAD under the
// converter: with ZIRN_NO_TMPFILE=open, open and openat with O_TMPFILE fail with
// EOPNOTSUPP, as on a file system that has no such files (or an old kernel); with
// ZIRN_NO_TMPFILE=link, linkat fails with ENOENT, as where /proc is not mounted.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(const char* what) {
  const char* kind = std::getenv("ZIRN_NO_TMPFILE");
  return kind != nullptr && std::strcmp(kind, what) == 0;
}

// The mode argument, there when the flags create a file.
mode_t mode_of(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int open_or_refuse(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE && refused("open")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  using OpenAt = int (*)(int, const char*, int, ...);
  return next<OpenAt>(name)(dirfd, path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse("openat", AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse("openat64", AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse("openat", dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_or_refuse("openat64", dirfd, path, flags, mode);
}

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                      int flags) {
  if (refused("link")) {
    errno = ENOENT;
    return -1;
  }
  using LinkAt = int (*)(int, const char*, int, const char*, int);
  return next<LinkAt>("linkat")(olddirfd, oldpath, newdirfd, newpath, flags);
}
