// The forking process (zirn-convert-decoder): libvips started once, then workers forked
// from it, one for each request under way at most, each living on from request to
// request. A worker holds only its socket to the forking process and, during a task, the
// input's descriptor and its channel back; it enters the sandbox once, does each task
// that comes, sends the result and says it is done; the forking process then sends on
// that channel how the task ended, and closes it. When the converter's end of the socket
// closes, every worker is killed and the forking process ends.
#pragma once

#include <functional>

#include "images/sandbox.h"

namespace images {

struct ServeSettings {
  SandboxLimits limits;
  int readable_ruleset = -1;  // ReadableFolders' descriptor, or -1
  // Run in each worker once it is confined, before its task: a test build's hook that
  // tries what the sandbox forbids. Empty in a release build.
  std::function<void()> confined_hook;
};

// Serves requests on `socket` until it closes; the exit status.
[[nodiscard]] int serve(int socket, const ServeSettings& settings);

// The channel a worker writes on: for the allocator's note of a failed allocation.
[[nodiscard]] int worker_channel();

}  // namespace images
