// fsync and fdatasync that fail as a disk does when the bytes could not be written, for
// LD_PRELOAD under a program: what it does when the flush before a rename fails.
#include <unistd.h>

#include <cerrno>

extern "C" int fsync(int) {
  errno = EIO;
  return -1;
}

extern "C" int fdatasync(int) {
  errno = EIO;
  return -1;
}
