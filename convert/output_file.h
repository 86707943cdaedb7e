// Writing an output so that nothing half-written is ever seen under its name: the bytes
// go to a temporary file beside the target, are flushed to the disk, and only then is
// the temporary file renamed over the target (a new target: the file has no name until
// then, and is given the target's). On any failure the temporary file is
// removed and an existing target stays exactly as it was. A replaced file keeps what `cp`
// keeps (its owner and group where the runner may set them, its permissions, extended
// attributes and ACLs) and gains nothing: no setuid, setgid or sticky bit, and no group's
// permissions for a group other than its own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "convert/result.h"
#include "posix/unique_fd.h"

namespace convert {

// An output being made: its temporary file exists from construction (so a folder that
// cannot take it fails before any work is done) until it is committed or dropped.
class PendingOutput {
 public:
  // `path`: a regular file or none, symbolic links already followed. A new file gets what
  // `cat > path` would give it: the permissions the umask leaves, or those its folder's
  // default ACL gives, with that ACL; an existing target that may be replaced (see
  // replaceable) keeps its own, its owner and its attributes.
  explicit PendingOutput(std::string path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Whether the temporary file was made and is ready for the bytes, or why not.
  [[nodiscard]] Status ready() const;
  // Writes the bytes, flushes them to the disk and renames the file over the target.
  [[nodiscard]] Status commit(std::span<const std::uint8_t> bytes);

 private:
  // `may_be_unnamed`: whether a new target's bytes may go to a file without a name first.
  PendingOutput(std::string path, bool may_be_unnamed);
  // Names the written unnamed file as the target, or writes the bytes the named way.
  [[nodiscard]] Status name_unnamed(std::span<const std::uint8_t> bytes);

  std::string path_;
  std::string temporary_;  // the named temporary file's name; empty for an unnamed one
  posix::UniqueFd fd_;
  std::optional<Failure> failure_;
  bool unnamed_ = false;  // O_TMPFILE: no name until committed
  bool committed_ = false;
};

// Whether the existing regular file `path` (its status `existing`) may be replaced: the
// runner could write it, as `cp` asks, it has no other name, which a rename would leave
// on the old bytes, and neither it nor its folder is marked append-only or immutable,
// where the rename would fail and the temporary file could not be removed.
[[nodiscard]] Status replaceable(const std::string& path, const struct stat& existing);

// Removes every temporary file still being written, for a run that is being ended, and
// lets no new one be made. Safe to call from any thread, and from a signal handler (it
// takes no lock and allocates nothing), more than once and at once.
void remove_temporary_files();

}  // namespace convert
