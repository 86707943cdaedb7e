// fsetxattr that fails as on a file system that takes no extended attributes, for
// LD_PRELOAD under a program: what it does when a replaced file's ACL cannot be kept.
#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

extern "C" int fsetxattr(int, const char*, const void*, std::size_t, int) noexcept {
  errno = ENOTSUP;
  return -1;
}
