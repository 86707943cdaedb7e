// The exported picture written through the converter's pending output.
#include "gimp/picture_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "convert/output_file.h"
#include "convert/result.h"

namespace gimp {
namespace {

base::Reason reason(const convert::Failure& failure) {
  return base::Reason{convert::describe(failure)};
}

}  // namespace

Result<base::Done> write_picture(const std::string& filename, std::span<const std::uint8_t> bytes) {
  std::string path = filename;
  struct stat info {};
  if (::stat(filename.c_str(), &info) == 0) {
    // A link is followed: the file it points to is the one replaced, in its own folder.
    if (!S_ISREG(info.st_mode))
      return base::Reason{filename + " is not a regular file: nothing was written"};
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(filename.c_str(), nullptr),
                                                           &std::free);
    if (!real) return base::Reason{filename + ": " + std::strerror(errno)};
    path = real.get();
    if (const convert::Status may = convert::replaceable(path, info); !may)
      return reason(may.failure());
  } else if (errno != ENOENT) {
    return base::Reason{filename + ": " + std::strerror(errno)};
  } else if (::lstat(filename.c_str(), &info) == 0) {
    // A link that points to nothing: not replaced by a file of its own.
    return base::Reason{filename + " is a link to nothing: nothing was written"};
  }
  convert::PendingOutput output(path);
  if (const convert::Status ready = output.ready(); !ready) return reason(ready.failure());
  if (const convert::Status done = output.commit(bytes); !done) return reason(done.failure());
  return base::Done{};
}

}  // namespace gimp
