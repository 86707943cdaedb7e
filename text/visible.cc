// Control bytes shown visibly, as a stream filter and for one string.
#include "text/visible.h"

namespace text {
namespace {
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kResetFinal = 'z';

// A control byte as cat -v shows it: ^X for C0, ^? for DEL, M-^X for C1.
void put_control(std::uint8_t b, std::string& out) {
  if (b >= 0x80) {
    out += "M-";
    b = static_cast<std::uint8_t>(b - 0x80);
  }
  out += '^';
  out += b == 0x7F ? '?' : static_cast<char>(b + 0x40);
}

// The length of the UTF-8 character a lead byte begins, or 0 for a byte that begins none.
std::size_t utf8_length(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

void VisibleFilter::put_fresh(std::uint8_t b, std::string& out) {
  if (b == kEsc) {
    escape_ = true;
  } else if (b == '\t' || b == '\r' || b == '\n') {
    if (rules_.layout_passes)
      out += static_cast<char>(b);
    else
      put_control(b, out);
  } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) {
    put_control(b, out);  // a raw C1 byte outside a character too: 0x9B is CSI to some
  } else if (const std::size_t n = utf8_length(b); n > 0) {
    utf8_.assign(1, static_cast<char>(b));
    utf8_length_ = n;
  } else {
    out += static_cast<char>(b);
  }
}

void VisibleFilter::put(std::uint8_t b, std::string& out) {
  if (escape_) {
    escape_ = false;
    if (b == kResetFinal && rules_.swallow_reset) return;
    put_control(kEsc, out);
  }
  if (!utf8_.empty()) {
    if (utf8_ == "\xC2" && b >= 0x80 && b <= 0x9F) {  // U+0080-U+009F: a C1 control
      utf8_.clear();
      put_control(b, out);
      return;
    }
    if (b >= 0x80 && b <= 0xBF) {
      utf8_ += static_cast<char>(b);
      if (utf8_.size() == utf8_length_) {
        out += utf8_;
        utf8_.clear();
      }
      return;
    }
    out += utf8_;  // a character cut short: its lead bytes are no controls
    utf8_.clear();
  }
  put_fresh(b, out);
}

void VisibleFilter::flush(std::string& out) {
  if (!out.empty() && text_) text_(out);
  out.clear();
}

void VisibleFilter::write(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) put(b, out);
  flush(out);
}

void VisibleFilter::finish() {
  std::string out;
  if (escape_) put_control(kEsc, out);
  escape_ = false;
  out += utf8_;
  utf8_.clear();
  flush(out);
}

std::string visible(std::string_view bytes) {
  std::string shown;
  VisibleFilter filter([&shown](std::string_view t) { shown += t; },
                       {.swallow_reset = false, .layout_passes = false});
  filter.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size()));
  filter.finish();
  return shown;
}

}  // namespace text
