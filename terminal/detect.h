// What the user's terminal can show, from the environment and from the terminal's
// answers to a few queries. Detection is kept apart from drawing: the choice is a pure
// function of plain structs, where every answer that did not come is an empty optional.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocols/writer.h"
#include "terminal/layout.h"
#include "terminal/reply.h"

namespace terminal {

// The protocols' names, as the terminal session uses them.
using protocols::is_symbols;
using protocols::Protocol;
using protocols::protocol_name;

struct EnvironmentHints {
  std::string term;            // TERM
  std::string term_program;    // TERM_PROGRAM
  std::string colorterm;       // COLORTERM
  std::string lc_terminal;     // LC_TERMINAL (iTerm2 sets it, and it survives ssh)
  bool in_tmux = false;        // TMUX
  bool in_screen = false;      // STY, or TERM screen* outside tmux
  bool kitty_window = false;   // KITTY_WINDOW_ID
  bool iterm_session = false;  // ITERM_SESSION_ID
};

using GetEnv = std::function<const char*(const char*)>;
EnvironmentHints environment_hints(const GetEnv& getenv);

// Whether the device attributes say the terminal draws sixel.
[[nodiscard]] bool offers_sixel(const QueryAnswers& answers);

// The largest picture the terminal shows in its protocol, when it has a limit: for sixel
// the one it answered, or xterm's default (1000 x 1000) when a terminal naming itself
// XTerm did not answer.
[[nodiscard]] std::optional<PixelSize> picture_limit(Protocol protocol,
                                                     const QueryAnswers& answers);

// One way to draw: the protocol, whether its bytes go through tmux to the outer
// terminal, and the largest picture the terminal shows that way.
struct WayToDraw {
  Protocol protocol = Protocol::symbols_basic;
  bool through_tmux = false;
  std::optional<PixelSize> limit;
  friend bool operator==(const WayToDraw&, const WayToDraw&) = default;
};

// The ways to draw, best first: kitty graphics, iTerm2 images, sixel, then symbols in
// 24-bit, 256 or basic colours, ending with the symbols the terminal shows best (which
// never fail). Inside tmux the pixel protocols need `tmux_passthrough` (sixel tmux draws
// itself); inside screen only symbols are used.
[[nodiscard]] std::vector<WayToDraw> ways_to_draw(const EnvironmentHints& env,
                                                  const QueryAnswers& answers,
                                                  bool tmux_passthrough);

// The bytes that ask: kitty graphics query (when ask_kitty), XTVERSION, text area and cell
// size in pixels (when ask_pixels), the colour probe (a 24-bit foreground set, read back
// with DECRQSS, then SGR 0), then primary device attributes, which every terminal
// answers, last: its reply says all earlier replies are in.
std::string query_bytes(bool ask_kitty, bool ask_pixels);

// What asking the terminal brought. Bytes that are not replies go to `key`, in order; a
// reply still incomplete when the budget ends is handed back as `leftover`.
struct QueryOutcome {
  QueryAnswers answers;
  bool complete = false;  // the device attributes came back within the budget
  std::string leftover;
};
// Sends `bytes`, which end with the device attributes query, on out_fd and reads the
// replies from in_fd (in raw mode) until the device attributes come back, for at most
// budget_ms.
QueryOutcome ask_terminal(int in_fd, int out_fd, int budget_ms, std::string_view bytes,
                          const std::function<void(std::uint8_t)>& key);

}  // namespace terminal
