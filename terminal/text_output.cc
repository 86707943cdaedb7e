// Console text output to files, pipes and terminals.
#include "terminal/text_output.h"

#include "posix/fd_io.h"

namespace terminal {

void RawTextOutput::write(std::span<const std::uint8_t> bytes) {
  // A file or pipe that takes no more (a closed pipe, a full disk): the program's output
  // has no error path, so what cannot be written is dropped, as the console would.
  posix::write_best_effort(fd_, bytes);
}

std::string visible_title(std::string_view bytes) { return text::visible(bytes); }

}  // namespace terminal
