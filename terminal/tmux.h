// tmux: wrapping a sequence for passthrough to the outer terminal, and asking tmux
// whether it lets such sequences through.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "protocols/writer.h"

namespace terminal {

// The protocols' names, as the terminal session uses them.
using protocols::Drawing;
using protocols::PictureWriter;
using protocols::Placement;

// DCS tmux; <sequence, every ESC doubled> ST.
std::string tmux_wrap(std::string_view sequence);

// A writer's bytes through tmux: its control strings (the pictures of kitty and iTerm2,
// kitty's delete) go to the outer terminal, consecutive ones in one passthrough sequence
// when tmux takes that much (tmux homes the outer cursor after each, and a picture goes
// where the cursor is when it arrives), else each in its own; the rest (the cursor's
// moves, erases of the pane) stays tmux's.
std::string wrap_for_outer_terminal(std::string_view bytes);

// Any writer wrapped for passthrough, as wrap_for_outer_terminal says.
std::unique_ptr<PictureWriter> make_tmux_passthrough(std::unique_ptr<PictureWriter> inner);

// The longest sequence tmux takes whole (bytes before wrapping): longer ones it drops.
inline constexpr std::size_t kTmuxSequenceLimit = 1 << 20;

// Whether tmux's answer to `show-options -gv allow-passthrough` lets sequences through:
// "on", or "all" (tmux 3.4 and later), with the line end it comes with.
[[nodiscard]] bool passthrough_allowed(std::string_view answer);

// Asks tmux (a fixed command, no shell) whether allow-passthrough is on (or "all"),
// within budget_ms.
[[nodiscard]] bool tmux_allows_passthrough(int budget_ms);

}  // namespace terminal
