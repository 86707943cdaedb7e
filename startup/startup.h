// Start-up: from the host's process entry to the viewer's main and the end of the process.
#pragma once

namespace startup {

[[noreturn]] int process_entry(int argc, char** argv);

}  // namespace startup
