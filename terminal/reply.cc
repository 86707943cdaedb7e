// The reply parser.
#include "terminal/reply.h"

namespace terminal {
namespace {

constexpr char kEsc = '\x1b';

ParseResult need_more() { return ParseResult{ParseStatus::need_more, 0, {}}; }
ParseResult invalid() { return ParseResult{ParseStatus::invalid, 0, {}}; }

// A string reply after its introducer: payload up to ESC '\'.
ParseResult parse_string(std::string_view bytes, std::size_t start, ReplyKind kind) {
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == static_cast<unsigned char>(kEsc)) {
      if (i + 1 == bytes.size()) return need_more();
      if (bytes[i + 1] != '\\') return invalid();
      ParseResult r{ParseStatus::complete, i + 2, {}};
      r.reply.kind = kind;
      r.reply.text = std::string(bytes.substr(start, i - start));
      return r;
    }
    if (c < 0x20 || c == 0x7F) return invalid();
    if (i - start >= kMaxReplyPayload) return invalid();
  }
  return need_more();
}

constexpr std::size_t kMaxParameters = 16;
constexpr int kMaxDigits = 5;

// CSI [?] digits ; digits ... final. Up to 16 parameters of up to 5 digits each.
ParseResult parse_csi(std::string_view bytes) {
  std::size_t i = 2;
  bool private_marker = false;
  if (i < bytes.size() && bytes[i] == '?') {
    private_marker = true;
    ++i;
  }
  std::vector<int> numbers;
  int value = 0, digits = 0;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return invalid();
      value = value * 10 + (c - '0');
      continue;
    }
    if (c == ';') {
      // Every prefix of an over-long reply is invalid: this ';' would begin a 17th.
      if (numbers.size() + 1 == kMaxParameters) return invalid();
      numbers.push_back(value);
      value = 0;
      digits = 0;
      continue;
    }
    numbers.push_back(value);
    ParseResult r{ParseStatus::complete, i + 1, {}};
    r.reply.numbers = std::move(numbers);
    if (c == 'c' && private_marker) {
      r.reply.kind = ReplyKind::device_attributes;
      return r;
    }
    if (c == 'S' && private_marker && r.reply.numbers.size() >= 2) {
      r.reply.kind = ReplyKind::graphics_attributes;
      return r;
    }
    if (c == 't' && !private_marker && r.reply.numbers.size() == 3 &&
        (r.reply.numbers[0] == 4 || r.reply.numbers[0] == 6)) {
      r.reply.kind = r.reply.numbers[0] == 4 ? ReplyKind::window_pixels : ReplyKind::cell_pixels;
      r.reply.numbers.erase(r.reply.numbers.begin());
      return r;
    }
    return invalid();
  }
  return need_more();
}

}  // namespace

ParseResult parse_reply(std::string_view bytes) {
  if (bytes.empty()) return need_more();
  if (bytes[0] != kEsc) return invalid();
  if (bytes.size() < 2) return need_more();
  switch (bytes[1]) {
    case '[':
      return parse_csi(bytes);
    case '_':
      if (bytes.size() < 3) return need_more();
      if (bytes[2] != 'G') return invalid();
      return parse_string(bytes, 3, ReplyKind::kitty_graphics);
    case 'P':
      if (bytes.size() < 3) return need_more();
      if (bytes[2] == '0' || bytes[2] == '1') {  // DECRQSS: valid (1) or not (0) request
        if (bytes.size() < 4) return need_more();
        if (bytes[3] != '$') return invalid();
        if (bytes.size() < 5) return need_more();
        if (bytes[4] != 'r') return invalid();
        ParseResult r = parse_string(bytes, 5, ReplyKind::status_string);
        r.reply.numbers = {bytes[2] - '0'};
        return r;
      }
      if (bytes[2] != '>') return invalid();
      if (bytes.size() < 4) return need_more();
      if (bytes[3] != '|') return invalid();
      return parse_string(bytes, 4, ReplyKind::version);
    default:
      return invalid();
  }
}

}  // namespace terminal
