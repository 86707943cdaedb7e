// The reply parser.
#include "terminal/reply.h"

#include <algorithm>
#include <optional>

namespace terminal {
namespace {

constexpr char kEsc = '\x1b';
constexpr unsigned char kDcs8 = 0x90, kSos8 = 0x98, kCsi8 = 0x9B, kSt8 = 0x9C, kOsc8 = 0x9D,
                        kPm8 = 0x9E, kApc8 = 0x9F;

ParseResult need_more() { return ParseResult{ParseStatus::need_more, 0, {}}; }
ParseResult invalid() { return ParseResult{ParseStatus::invalid, 0, {}}; }
ParseResult other(std::size_t length) {
  ParseResult r{ParseStatus::complete, length, {}};
  r.reply.kind = ReplyKind::other;
  return r;
}

bool is_string_introducer(char c) {
  return c == 'P' || c == ']' || c == '_' || c == '^' || c == 'X';
}

// What a complete control string (payload between `start` and `end`) says, when it is
// one of the replies asked for: kitty graphics (APC G), XTVERSION (DCS > |) and DECRQSS
// (DCS 0/1 $ r). `kind` is the introducer as its ESC form's second byte.
ParseResult recognised_string(std::string_view payload, char kind, std::size_t length) {
  ParseResult r = other(length);
  auto take = [&](std::size_t skip, ReplyKind k) {
    const std::string_view text = payload.substr(skip);
    if (text.size() > kMaxReplyPayload) return;
    for (char c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return;
    r.reply.kind = k;
    r.reply.text = std::string(text);
  };
  if (kind == '_' && payload.starts_with("G")) {
    take(1, ReplyKind::kitty_graphics);
  } else if (kind == 'P' && payload.starts_with(">|")) {
    take(2, ReplyKind::version);
  } else if (kind == 'P' && (payload.starts_with("1$r") || payload.starts_with("0$r"))) {
    take(3, ReplyKind::status_string);
    if (r.reply.kind == ReplyKind::status_string) r.reply.numbers = {payload[0] - '0'};
  }
  return r;
}

constexpr std::size_t kMaxParameters = 16;
constexpr int kMaxDigits = 5;

// The numbers of a CSI sequence's parameters ("?62;4"), or nothing when they are more
// than 16, longer than 5 digits, or not plain numbers.
std::optional<std::vector<int>> numbers_of(std::string_view params) {
  std::vector<int> numbers;
  int value = 0, digits = 0;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return std::nullopt;
      value = value * 10 + (c - '0');
    } else if (c == ';') {
      numbers.push_back(value);
      value = 0;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  numbers.push_back(value);
  if (numbers.size() > kMaxParameters) return std::nullopt;
  return numbers;
}

using In = SequenceState::In;

// What one more byte does to a sequence begun.
enum class Step {
  more,                // the sequence goes on
  ends,                // the byte ends it
  ends_before_byte,    // it ended before this byte, which is read anew
  ends_before_escape,  // it ended before the ESC just held, which with this byte is read anew
  not_sequence,        // no sequence: its first byte is a key, the rest is read anew
};

void begin(SequenceState& s, std::uint8_t first) {
  s = SequenceState{};
  switch (first) {
    case kCsi8:
      s.in = In::csi;
      break;
    case kDcs8:
    case kSos8:
    case kOsc8:
    case kPm8:
    case kApc8:
      s.in = In::string;
      break;
    default:
      s.in = In::escape;
  }
}

// A CSI sequence runs over parameter and intermediate bytes (0x20-0x3F, in any order:
// "4;-5;-5t" is a malformed report, not keys) to a final byte (0x40-0x7E). One in a
// reply's form (a private marker first, or the final byte of a report: c, t), or longer
// than kMaxCsiBytes, is a sequence whatever it holds; any other is keys. A control
// string runs to ST (ESC \ or 0x9C) or BEL; CAN or SUB abort it, and an ESC that is no ST
// ends it where it stands.
Step step(SequenceState& s, std::uint8_t b) {
  switch (s.in) {
    case In::escape:
      if (b == '[') {
        s.in = In::csi;
        return Step::more;
      }
      if (is_string_introducer(static_cast<char>(b))) {
        s.in = In::string;
        return Step::more;
      }
      return Step::not_sequence;
    case In::csi: {
      if (b >= 0x20 && b <= 0x3F) {
        if (s.body == 0 && b >= '<' && b <= '?') s.private_marker = true;
        ++s.body;
        return Step::more;
      }
      const bool dropped = s.private_marker || s.body > kMaxCsiBytes;
      if (b >= 0x40 && b <= 0x7E)
        return dropped || b == 'c' || b == 't' ? Step::ends : Step::not_sequence;
      return dropped ? Step::ends_before_byte : Step::not_sequence;
    }
    case In::string:
      ++s.body;
      if (b == static_cast<std::uint8_t>(kEsc)) {
        s.in = In::string_escape;
        return Step::more;
      }
      if (b == kSt8 || b == 0x07 || b == 0x18 || b == 0x1A) return Step::ends;
      return Step::more;
    case In::string_escape:
      if (b == '\\') return Step::ends;
      return Step::ends_before_escape;
    case In::nothing:
      break;
  }
  return Step::not_sequence;
}

// What a CSI sequence, whole (`start`: where its body begins), says.
ParseResult csi_reply(std::string_view seq, std::size_t start) {
  ParseResult r = other(seq.size());
  const char final = seq.back();
  if (final < 0x40 || final > 0x7E || seq.size() - 1 - start > kMaxCsiBytes) return r;
  std::string_view params = seq.substr(start, seq.size() - 1 - start);
  for (char c : params)
    if (c < 0x30) return r;  // intermediates: no reply we asked for
  const bool private_marker = !params.empty() && params[0] >= '<' && params[0] <= '?';
  if (final == 'c' && params.starts_with('?')) {
    if (const auto n = numbers_of(params.substr(1))) {
      r.reply.kind = ReplyKind::device_attributes;
      r.reply.numbers = *n;
    }
  } else if (final == 'S' && params.starts_with('?')) {
    if (const auto n = numbers_of(params.substr(1)); n && n->size() >= 2) {
      r.reply.kind = ReplyKind::graphics_attributes;
      r.reply.numbers = *n;
    }
  } else if (final == 't' && !private_marker) {
    if (const auto n = numbers_of(params); n && n->size() == 3 && ((*n)[0] == 4 || (*n)[0] == 6)) {
      r.reply.kind = (*n)[0] == 4 ? ReplyKind::window_pixels : ReplyKind::cell_pixels;
      r.reply.numbers = {(*n)[1], (*n)[2]};
    }
  }
  return r;
}

// What a sequence that has ended, whole, says.
ParseResult whole_reply(std::string_view seq) {
  const auto first = static_cast<unsigned char>(seq[0]);
  const bool escape_form = first == static_cast<unsigned char>(kEsc);
  const std::size_t start = escape_form ? 2 : 1;
  char kind = escape_form ? seq[1] : '[';
  switch (first) {
    case kDcs8:
      kind = 'P';
      break;
    case kOsc8:
      kind = ']';
      break;
    case kApc8:
      kind = '_';
      break;
    case kPm8:
      kind = '^';
      break;
    case kSos8:
      kind = 'X';
      break;
    default:
      break;
  }
  if (kind == '[') return csi_reply(seq, start);
  // A string: its payload up to the terminator; one aborted or cut short is no reply.
  const auto last = static_cast<unsigned char>(seq.back());
  if (seq.size() >= start + 2 && seq.ends_with("\x1b\\"))
    return recognised_string(seq.substr(start, seq.size() - 2 - start), kind, seq.size());
  if (seq.size() > start && (last == kSt8 || last == 0x07))
    return recognised_string(seq.substr(start, seq.size() - 1 - start), kind, seq.size());
  return other(seq.size());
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

bool begins_sequence(std::uint8_t byte, bool eight_bit) {
  if (byte == static_cast<std::uint8_t>(kEsc)) return true;
  if (!eight_bit) return false;
  return byte == kDcs8 || byte == kSos8 || byte == kCsi8 || byte == kOsc8 || byte == kPm8 ||
         byte == kApc8;
}

ParseResult parse_reply(std::string_view bytes, bool eight_bit) {
  if (bytes.empty()) return need_more();
  const auto first = static_cast<std::uint8_t>(bytes[0]);
  if (!begins_sequence(first, eight_bit)) return invalid();
  SequenceState s;
  begin(s, first);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    switch (step(s, static_cast<std::uint8_t>(bytes[i]))) {
      case Step::more:
        continue;
      case Step::ends:
        return whole_reply(bytes.substr(0, i + 1));
      case Step::ends_before_byte:
        return whole_reply(bytes.substr(0, i));
      case Step::ends_before_escape:
        return whole_reply(bytes.substr(0, i - 1));
      case Step::not_sequence:
        return invalid();
    }
  }
  return need_more();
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
  for (char c : bytes) process(static_cast<std::uint8_t>(c));
}

void ReplyCollector::process(std::uint8_t b) {
  if (state_.in == In::nothing) {
    if (!begins_sequence(b, utf8_left_ == 0)) {
      key(b);
      return;
    }
    begin(state_, b);
    pending_.assign(1, static_cast<char>(b));
    truncated_ = false;
    return;
  }
  // Of a sequence that runs on, its start (all a reply we take needs) and its last byte
  // (what it waits for next, if anything) are kept.
  if (pending_.size() < kMaxKeptBytes) {
    pending_.push_back(static_cast<char>(b));
  } else {
    pending_.back() = static_cast<char>(b);
    truncated_ = true;
  }
  switch (step(state_, b)) {
    case Step::more:
      return;
    case Step::ends:
      end_sequence(0);
      return;
    case Step::ends_before_byte:
      end_sequence(1);
      process(b);
      return;
    case Step::ends_before_escape:
      end_sequence(2);
      process(static_cast<std::uint8_t>(kEsc));
      process(b);
      return;
    case Step::not_sequence: {
      // An Escape key, or the first byte of a key's sequence; what followed is read anew.
      const std::string held = std::exchange(pending_, std::string());
      state_ = SequenceState{};
      key(static_cast<std::uint8_t>(held[0]));
      for (std::size_t i = 1; i < held.size(); ++i) process(static_cast<std::uint8_t>(held[i]));
      return;
    }
  }
}

void ReplyCollector::end_sequence(std::size_t given_back) {
  // One cut short is longer than any reply taken: dropped whole.
  if (!truncated_)
    take(whole_reply(std::string_view(pending_).substr(0, pending_.size() - given_back)).reply);
  pending_.clear();
  truncated_ = false;
  state_ = SequenceState{};
}

std::string ReplyCollector::take_pending() {
  state_ = SequenceState{};
  truncated_ = false;
  return std::exchange(pending_, std::string());
}

bool ReplyCollector::holding_escape_only() const { return state_.in == In::escape; }

void ReplyCollector::release_as_keys() {
  // A lone Escape was typed; a sequence begun and never ended is dropped whole.
  if (holding_escape_only()) key(0x1B);
  pending_.clear();
  truncated_ = false;
  state_ = SequenceState{};
}

void ReplyCollector::finish() { release_as_keys(); }

}  // namespace terminal
