// tmux: wrapping a sequence for passthrough to the outer terminal, and asking tmux
// whether it lets such sequences through.
#pragma once

#include <string>
#include <string_view>

namespace terminal {

// DCS tmux; <sequence, every ESC doubled> ST.
std::string tmux_wrap(std::string_view sequence);

// The longest sequence tmux takes whole (bytes before wrapping): longer ones it drops.
inline constexpr std::size_t kTmuxSequenceLimit = 1 << 20;

// Whether tmux's answer to `show-options -gv allow-passthrough` lets sequences through:
// "on", or "all" (tmux 3.4 and later), with the line end it comes with.
[[nodiscard]] bool passthrough_allowed(std::string_view answer);

// Asks tmux (a fixed command, no shell) whether allow-passthrough is on (or "all"),
// within budget_ms.
[[nodiscard]] bool tmux_allows_passthrough(int budget_ms);

}  // namespace terminal
