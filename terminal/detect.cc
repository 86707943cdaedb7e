// Terminal detection.
#include "terminal/detect.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "posix/fd_io.h"
#include "protocols/escapes.h"

namespace terminal {

namespace escapes = protocols::escapes;
namespace {

// Decides which protocols can draw a picture here and in what order to try them. Environment
// variables give one set of hints, and the terminal's replies to a batch of queries, read until
// they are complete or time runs out, give the other. Both are merged into a list from most to
// least preferred that always ends with the basic symbols. A reply that never came stays an empty
// optional, which is distinct from a refusal.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Terminals whose XTVERSION answer says they show 24-bit colour exactly.
bool names_direct_colour_terminal(const std::optional<std::string>& version) {
  if (!version) return false;
  // The match is case-sensitive and starts at the first character, so a name further on in the
  // answer does not count.
  for (std::string_view name : {"XTerm(", "kitty(", "WezTerm", "foot(", "iTerm2", "mlterm("})
    if (version->starts_with(name)) return true;
  return false;
}

// COLORTERM decides first, even inside tmux. The terminal's replies count only outside tmux, where
// they come from the terminal that does the drawing. A TERM with "direct" but no other evidence
// gets 256 colours.
Protocol symbols_for(const EnvironmentHints& env, const QueryAnswers& answers) {
  if (env.colorterm == "truecolor" || env.colorterm == "24bit") return Protocol::symbols_truecolor;
  if (!env.in_tmux &&
      (answers.direct_colour.value_or(false) || names_direct_colour_terminal(answers.version)))
    return Protocol::symbols_truecolor;
  if (contains(env.term, "256color") || contains(env.term, "direct")) return Protocol::symbols_256;
  return Protocol::symbols_basic;
}

// One sign is enough. Given empty answers, this rests on the environment alone.
bool is_iterm2_like(const EnvironmentHints& env, const QueryAnswers& a) {
  if (env.term_program == "iTerm.app" || env.term_program == "WezTerm") return true;
  if (env.lc_terminal == "iTerm2" || env.iterm_session) return true;
  return a.version && (a.version->starts_with("iTerm2") || a.version->starts_with("WezTerm"));
}

}  // namespace

bool offers_sixel(const QueryAnswers& a) {
  // No reply counts as no sixel. With a reply, {62, 4} offers it, while {4} does not, as that 4 is
  // the device class.
  if (!a.device_attributes) return false;
  const std::vector<int>& p = *a.device_attributes;
  // The first parameter is the device class; attribute 4 among the rest is sixel.
  return p.size() > 1 && std::find(p.begin() + 1, p.end(), 4) != p.end();
}

// An empty result means that no limit is known, not that nothing may be drawn.
std::optional<PixelSize> picture_limit(Protocol protocol, const QueryAnswers& answers) {
  if (protocol != Protocol::sixel) return std::nullopt;
  // A reported limit with a zero or negative side is ignored, and the xterm default below can
  // still apply.
  if (answers.sixel_limit && answers.sixel_limit->width > 0 && answers.sixel_limit->height > 0)
    return answers.sixel_limit;
  // xterm drops a sixel picture larger than its maxGraphicSize whole; 1000 x 1000 is
  // its default.
  if (answers.version && answers.version->starts_with("XTerm(")) return PixelSize{1000, 1000};
  return std::nullopt;
}

EnvironmentHints environment_hints(const GetEnv& getenv) {
  auto get = [&](const char* name) {
    const char* v = getenv(name);
    // An unset variable and an empty one become the same empty string, so the tests below need no
    // null check.
    return std::string(v ? v : "");
  };
  EnvironmentHints h;
  h.term = get("TERM");
  h.term_program = get("TERM_PROGRAM");
  h.colorterm = get("COLORTERM");
  h.lc_terminal = get("LC_TERMINAL");
  h.in_tmux = !get("TMUX").empty();
  // tmux is ruled out first because TERM often starts with "screen" inside it too, and that would
  // hide the ways tmux offers.
  h.in_screen = !h.in_tmux && (!get("STY").empty() || h.term.starts_with("screen"));
  h.kitty_window = !get("KITTY_WINDOW_ID").empty();
  h.iterm_session = !get("ITERM_SESSION_ID").empty();
  return h;
}

// The order is the order of preference. Inside screen no graphics protocol is added, so only
// symbols remain.
std::vector<WayToDraw> ways_to_draw(const EnvironmentHints& env, const QueryAnswers& answers,
                                    bool tmux_passthrough) {
  std::vector<WayToDraw> ways;
  auto add = [&](Protocol p, bool through_tmux) {
    ways.push_back(WayToDraw{p, through_tmux, picture_limit(p, answers)});
  };
  if (env.in_tmux) {
    if (offers_sixel(answers)) add(Protocol::sixel, false);  // tmux draws sixel itself
    if (tmux_passthrough && env.kitty_window) add(Protocol::kitty, true);
    // Empty answers are passed on purpose: inside tmux the version reply describes tmux, not the
    // terminal around it.
    if (tmux_passthrough && is_iterm2_like(env, QueryAnswers{})) add(Protocol::iterm2, true);
  } else if (!env.in_screen) {
    // kitty answers its query before the device attributes. When neither came in time
    // (a slow link), TERM, which survives ssh, still says kitty.
    const bool slow_kitty =
        !answers.kitty_graphics && !answers.device_attributes && env.term == "xterm-kitty";
    if (answers.kitty_graphics.value_or(false) || slow_kitty) add(Protocol::kitty, false);
    if (is_iterm2_like(env, answers)) add(Protocol::iterm2, false);
    if (offers_sixel(answers)) add(Protocol::sixel, false);
  }
  // Symbols last: the best colours the terminal shows, and the fewer ones below them.
  const Protocol best = symbols_for(env, answers);
  bool from_best = false;
  // Runs from richest to poorest and starts adding at best: symbols_256 gives 256 and then basic,
  // never 24-bit colour.
  for (Protocol p : {Protocol::symbols_truecolor, Protocol::symbols_256, Protocol::symbols_basic}) {
    from_best = from_best || p == best;
    if (from_best) add(p, false);
  }
  return ways;
}

std::string query_bytes(bool ask_kitty, bool ask_pixels) {
  std::string q;
  if (ask_kitty) q += escapes::kKittyQuery;
  q += escapes::kXtversionQuery;
  if (ask_pixels) q.append(escapes::kWindowPixelsQuery).append(escapes::kCellPixelsQuery);
  // Sets a colour, asks for the current attributes to see whether it was kept exactly, then resets
  // so that the probe does not tint later text.
  q.append(escapes::kColourProbeSet).append(escapes::kSgrQuery).append(escapes::kSgrReset);
  // Asked last: terminals answer in order, so when this reply arrives the earlier queries have had
  // their turn.
  q += escapes::kDeviceAttributesQuery;
  return q;
}

QueryOutcome ask_terminal(int in_fd, int out_fd, int budget_ms, std::string_view bytes,
                          const std::function<void(std::uint8_t)>& key) {
  using Clock = std::chrono::steady_clock;
  // One fixed deadline covers the whole exchange, so replies that trickle in cannot extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
  ReplyCollector collector(key);
  QueryOutcome outcome;
  // If the queries cannot be written no reply is awaited, and the outcome goes back with its
  // defaults.
  if (!posix::write_all(out_fd, bytes)) return outcome;
  if (!collector.done())
    posix::read_until(in_fd, deadline, [&collector](std::string_view piece) {
      collector.feed(piece);
      // True asks for more input, so reading stops as soon as the collector is done, without using
      // up the budget.
      return !collector.done();
    });
  // After a timeout this is false, but the answers that did arrive are still returned.
  outcome.complete = collector.done();
  outcome.leftover = collector.take_pending();
  outcome.answers = collector.answers();
  return outcome;
}

}  // namespace terminal
