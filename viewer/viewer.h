// The viewer: the loop over the file names, the display sequence for one picture and the
// loader of the picture format (three planes of 480 rows x 64 bytes, no header).
#pragma once

#include <cstdint>

#include "machine/console.h"
#include "machine/display.h"
#include "machine/dos.h"

namespace viewer {

// argv[0] is a placeholder; argv[1..argc-1] are the names to show, in order. Returns the
// run's status: 0 when every name opened, 1 when any could not be opened.
int main(int argc, const char* const* argv);

// Shows the open file, closes it and returns the key that was pressed.
machine::KeyCode show_image(machine::Stream& file);

// Copies the next 480 rows of the file into the window.
void load_plane(machine::PlaneWindow window, machine::Stream& file);

}  // namespace viewer
