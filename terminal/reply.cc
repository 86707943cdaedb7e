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

// A control string whose payload starts at `start`: up to ST (ESC \ or 0x9C) or BEL;
// CAN or SUB abort it, and an ESC that is no ST ends it where it stands.
ParseResult parse_string(std::string_view bytes, std::size_t start, char kind) {
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == static_cast<unsigned char>(kEsc)) {
      if (i + 1 == bytes.size()) return need_more();
      if (bytes[i + 1] != '\\') return other(i);
      return recognised_string(bytes.substr(start, i - start), kind, i + 2);
    }
    if (c == kSt8 || c == 0x07)
      return recognised_string(bytes.substr(start, i - start), kind, i + 1);
    if (c == 0x18 || c == 0x1A) return other(i + 1);
    if (i - start >= kMaxStringBytes) return other(i);
  }
  return need_more();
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

// CSI after its introducer at `start`: parameter bytes (0x30-0x3F), intermediates
// (0x20-0x2F), a final byte (0x40-0x7E). A reply's form (a private marker first, or a
// final byte of a report: c, t) is a sequence whatever it holds; any other form is keys.
ParseResult parse_csi(std::string_view bytes, std::size_t start) {
  const bool private_marker = start < bytes.size() && bytes[start] >= '<' && bytes[start] <= '?';
  // The scan stops one byte past the bound, so that a sequence too long is cut at the same
  // byte whether it came whole or in pieces.
  std::size_t i = start;
  auto within = [&] { return i < bytes.size() && i - start <= kMaxCsiBytes; };
  while (within() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  const std::size_t params_end = i;
  while (within() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i - start > kMaxCsiBytes) return private_marker ? other(i) : invalid();
  if (i == bytes.size()) return need_more();
  const char final = bytes[i];
  if (final < 0x40 || final > 0x7E) {
    // Not a well-formed sequence: one that had a reply's form ends where it stands.
    return private_marker ? other(i) : invalid();
  }
  const bool reply_form = private_marker || final == 'c' || final == 't';
  if (!reply_form) return invalid();
  ParseResult r = other(i + 1);
  if (params_end != i) return r;  // intermediates: no reply we asked for
  const std::string_view params = bytes.substr(start, params_end - start);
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
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (eight_bit && first != static_cast<unsigned char>(kEsc)) {
    switch (first) {
      case kCsi8:
        return parse_csi(bytes, 1);
      case kDcs8:
        return parse_string(bytes, 1, 'P');
      case kOsc8:
        return parse_string(bytes, 1, ']');
      case kApc8:
        return parse_string(bytes, 1, '_');
      case kPm8:
        return parse_string(bytes, 1, '^');
      case kSos8:
        return parse_string(bytes, 1, 'X');
      default:
        return invalid();
    }
  }
  if (first != static_cast<unsigned char>(kEsc)) return invalid();
  if (bytes.size() < 2) return need_more();
  if (bytes[1] == '[') return parse_csi(bytes, 2);
  if (is_string_introducer(bytes[1])) return parse_string(bytes, 2, bytes[1]);
  return invalid();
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

}  // namespace terminal
