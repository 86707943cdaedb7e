// Writing an output so that nothing half-written is ever seen under its name: the bytes
// go to a temporary file beside the target, are flushed to the disk, and only then is
// the temporary file renamed over the target. On any failure the temporary file is
// removed and an existing target stays exactly as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace convert {

// Writes `bytes` to `path`. A new file gets `new_mode` (the permissions already masked
// by the umask); an existing target keeps its own. Returns why it failed (the system's
// reason), or nothing when the target holds the bytes.
[[nodiscard]] std::optional<std::string> write_whole_file(const std::string& path,
                                                          std::span<const std::uint8_t> bytes,
                                                          mode_t new_mode);

// Removes every temporary file still being written, for a run that is interrupted. Safe
// to call from any thread but not from a signal handler.
void remove_temporary_files();

}  // namespace convert
