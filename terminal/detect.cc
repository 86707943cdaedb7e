// Terminal detection.
#include "terminal/detect.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "posix/fd_io.h"
#include "terminal/escapes.h"

namespace terminal {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Terminals whose XTVERSION answer says they show 24-bit colour exactly.
bool names_direct_colour_terminal(const std::optional<std::string>& version) {
  if (!version) return false;
  for (std::string_view name : {"XTerm(", "kitty(", "WezTerm", "foot(", "iTerm2", "mlterm("})
    if (version->starts_with(name)) return true;
  return false;
}

Protocol symbols_for(const EnvironmentHints& env, const QueryAnswers& answers) {
  if (env.colorterm == "truecolor" || env.colorterm == "24bit") return Protocol::symbols_truecolor;
  if (!env.in_tmux &&
      (answers.direct_colour.value_or(false) || names_direct_colour_terminal(answers.version)))
    return Protocol::symbols_truecolor;
  if (contains(env.term, "256color") || contains(env.term, "direct")) return Protocol::symbols_256;
  return Protocol::symbols_basic;
}

bool is_iterm2_like(const EnvironmentHints& env, const QueryAnswers& a) {
  if (env.term_program == "iTerm.app" || env.term_program == "WezTerm") return true;
  if (env.lc_terminal == "iTerm2" || env.iterm_session) return true;
  return a.version && (a.version->starts_with("iTerm2") || a.version->starts_with("WezTerm"));
}

// Whether a DECRQSS answer for SGR holds the probe's colour 1, 2, 3 as a 24-bit
// foreground: "38;2;1;2;3", "38:2:1:2:3" or with a colour space, "38:2::1:2:3".
bool reads_back_probe(std::string_view sgr) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at <= sgr.size();) {
    const std::size_t end = std::min(sgr.find_first_of(";:m", at), sgr.size());
    fields.push_back(sgr.substr(at, end - at));
    at = end + 1;
  }
  for (std::size_t i = 0; i + 4 < fields.size(); ++i) {
    if (fields[i] != "38" || fields[i + 1] != "2") continue;
    std::size_t j = i + 2;
    if (fields[j].empty()) ++j;  // the colour space id, left out
    if (j + 2 < fields.size() && fields[j] == "1" && fields[j + 1] == "2" && fields[j + 2] == "3")
      return true;
  }
  return false;
}

}  // namespace

bool offers_sixel(const QueryAnswers& a) {
  if (!a.device_attributes) return false;
  const std::vector<int>& p = *a.device_attributes;
  // The first parameter is the device class; attribute 4 among the rest is sixel.
  return p.size() > 1 && std::find(p.begin() + 1, p.end(), 4) != p.end();
}

std::optional<PixelSize> picture_limit(Protocol protocol, const QueryAnswers& answers) {
  if (protocol != Protocol::sixel) return std::nullopt;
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
    return std::string(v ? v : "");
  };
  EnvironmentHints h;
  h.term = get("TERM");
  h.term_program = get("TERM_PROGRAM");
  h.colorterm = get("COLORTERM");
  h.lc_terminal = get("LC_TERMINAL");
  h.in_tmux = !get("TMUX").empty();
  h.in_screen = !h.in_tmux && (!get("STY").empty() || h.term.starts_with("screen"));
  h.kitty_window = !get("KITTY_WINDOW_ID").empty();
  h.iterm_session = !get("ITERM_SESSION_ID").empty();
  return h;
}

TerminalCapabilities choose_capabilities(const EnvironmentHints& env, const QueryAnswers& answers,
                                         bool tmux_passthrough) {
  TerminalCapabilities c;
  c.protocol = symbols_for(env, answers);
  if (env.in_screen) return c;
  if (env.in_tmux) {
    if (offers_sixel(answers)) {  // tmux draws sixel itself
      c.protocol = Protocol::sixel;
    } else if (tmux_passthrough && env.kitty_window) {
      c.protocol = Protocol::kitty;
      c.passthrough = true;
    } else if (tmux_passthrough && is_iterm2_like(env, QueryAnswers{})) {
      c.protocol = Protocol::iterm2;
      c.passthrough = true;
    }
    return c;
  }
  // kitty answers its query before the device attributes. When neither came in time
  // (a slow link), TERM, which survives ssh, still says kitty.
  const bool slow_kitty =
      !answers.kitty_graphics && !answers.device_attributes && env.term == "xterm-kitty";
  if (answers.kitty_graphics.value_or(false) || slow_kitty) {
    c.protocol = Protocol::kitty;
  } else if (is_iterm2_like(env, answers)) {
    c.protocol = Protocol::iterm2;
  } else if (offers_sixel(answers)) {
    c.protocol = Protocol::sixel;
  }
  return c;
}

std::string query_bytes(bool ask_kitty, bool ask_pixels) {
  std::string q;
  if (ask_kitty) q += escapes::kKittyQuery;
  q += escapes::kXtversionQuery;
  if (ask_pixels) q.append(escapes::kWindowPixelsQuery).append(escapes::kCellPixelsQuery);
  q.append(escapes::kColourProbeSet).append(escapes::kSgrQuery).append(escapes::kSgrReset);
  q += escapes::kDeviceAttributesQuery;
  return q;
}

void ReplyCollector::take(const Reply& reply) {
  switch (reply.kind) {
    case ReplyKind::kitty_graphics:
      if (reply.text.starts_with("i=31;")) answers_.kitty_graphics = reply.text == "i=31;OK";
      break;
    case ReplyKind::version:
      answers_.version = reply.text;
      break;
    case ReplyKind::window_pixels:
      answers_.window_pixels = PixelSize{reply.numbers[1], reply.numbers[0]};
      break;
    case ReplyKind::cell_pixels:
      answers_.cell_pixels = PixelSize{reply.numbers[1], reply.numbers[0]};
      break;
    case ReplyKind::status_string:
      answers_.direct_colour = reply.numbers == std::vector<int>{1} && reads_back_probe(reply.text);
      break;
    case ReplyKind::device_attributes:
      answers_.device_attributes = reply.numbers;
      answers_done_ = true;
      break;
    case ReplyKind::other:
      break;  // a sequence nobody asked for: dropped whole
    case ReplyKind::graphics_attributes:
      // Item 2 (sixel geometry), status 0 (success), width, height.
      if (reply.numbers.size() >= 4 && reply.numbers[0] == 2 && reply.numbers[1] == 0)
        answers_.sixel_limit = PixelSize{reply.numbers[2], reply.numbers[3]};
      break;
  }
}

void ReplyCollector::key(std::uint8_t byte) {
  // Where a UTF-8 character stands, so that its continuation bytes (0x80-0xBF) are never
  // taken for 8-bit introducers.
  if (byte >= 0xC2 && byte <= 0xF4)
    utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
  else if (byte >= 0x80 && byte <= 0xBF && utf8_left_ > 0)
    --utf8_left_;
  else
    utf8_left_ = 0;
  key_(byte);
}

void ReplyCollector::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t at = 0;
  while (at < pending_.size()) {
    const auto b = static_cast<std::uint8_t>(pending_[at]);
    const bool eight_bit = utf8_left_ == 0;
    if (!begins_sequence(b, eight_bit)) {
      key(b);
      ++at;
      continue;
    }
    const ParseResult r = parse_reply(std::string_view(pending_).substr(at), eight_bit);
    if (r.status == ParseStatus::need_more) break;
    if (r.status == ParseStatus::invalid) {
      key(b);  // an Escape key, or the first byte of a key's sequence
      ++at;
      continue;
    }
    take(r.reply);
    at += r.length;
  }
  pending_.erase(0, at);
}

bool ReplyCollector::holding_escape_only() const { return pending_ == "\x1b"; }

void ReplyCollector::release_as_keys() {
  // A lone Escape was typed; a sequence begun and never ended is dropped whole.
  if (holding_escape_only()) key(0x1B);
  pending_.clear();
}

void ReplyCollector::finish() { release_as_keys(); }

QueryOutcome ask_terminal(int in_fd, int out_fd, int budget_ms, std::string_view bytes,
                          const std::function<void(std::uint8_t)>& key) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(budget_ms);
  ReplyCollector collector(key);
  QueryOutcome outcome;
  if (!posix::write_all(out_fd, bytes)) return outcome;
  while (!collector.done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{in_fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[512];
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    collector.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  outcome.complete = collector.done();
  outcome.leftover = collector.take_pending();
  outcome.answers = collector.answers();
  return outcome;
}

}  // namespace terminal
