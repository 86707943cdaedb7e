// The user's terminal as the screen that shows pictures.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace platform {

// A screen on fd when it is a terminal; nullptr otherwise (nothing is drawn).
std::unique_ptr<Screen> make_terminal_screen(int fd);

}  // namespace platform
