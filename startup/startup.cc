// Start-up.
#include "startup/startup.h"

#include <vector>

#include "machine/console.h"
#include "viewer/viewer.h"

namespace startup {

int process_entry(int argc, char** argv) {
  std::vector<const char*> table;
  table.push_back("*");
  for (int i = 1; i < argc; ++i) table.push_back(argv[i]);
  const int status = viewer::main(static_cast<int>(table.size()), table.data());
  machine::exit_program(static_cast<std::uint16_t>(status));
}

}  // namespace startup
