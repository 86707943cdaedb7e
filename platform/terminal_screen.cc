// The terminal screen.
#include "platform/terminal_screen.h"

namespace platform {

std::unique_ptr<Screen> make_terminal_screen(int /*fd*/) { return nullptr; }

}  // namespace platform
