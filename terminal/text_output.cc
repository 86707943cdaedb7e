// Console text output to files, pipes and terminals.
#include "terminal/text_output.h"

#include "posix/fd_io.h"

namespace terminal {
namespace {
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kResetFinal = 'z';
}  // namespace

void RawTextOutput::write(std::span<const std::uint8_t> bytes) {
  // A file or pipe that takes no more (a closed pipe, a full disk): the program's output
  // has no error path, so what cannot be written is dropped, as the console would.
  if (!posix::write_all(fd_, bytes)) return;
}

void TerminalTextFilter::put_visible(std::uint8_t b, std::string& out) const {
  if (b == '\t' || b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7F) || b >= 0xA0) {
    out += static_cast<char>(b);
    return;
  }
  if (b >= 0x80) {  // a C1 control (seen here as the second byte after 0xC2)
    out += "M-";
    b = static_cast<std::uint8_t>(b - 0x80);
  }
  out += '^';
  out += b == 0x7F ? '?' : static_cast<char>(b + 0x40);
}

void TerminalTextFilter::flush(std::string& out) {
  if (!out.empty() && text_) text_(out);
  out.clear();
}

void TerminalTextFilter::write(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (held_ == Held::escape) {
      held_ = Held::none;
      if (b == kResetFinal) continue;
      put_visible(kEsc, out);
    } else if (held_ == Held::c2) {
      held_ = Held::none;
      if (b >= 0x80 && b < 0xA0) {  // UTF-8 for a C1 control
        put_visible(b, out);
        continue;
      }
      out += static_cast<char>(0xC2);
    }
    if (b == kEsc) {
      held_ = Held::escape;
    } else if (b == 0xC2) {
      held_ = Held::c2;
    } else if (b >= 0x80 && b < 0xA0) {
      out += static_cast<char>(b);  // a UTF-8 continuation byte
    } else {
      put_visible(b, out);
    }
  }
  flush(out);
}

void TerminalTextFilter::finish() {
  std::string out;
  if (held_ == Held::escape) put_visible(kEsc, out);
  if (held_ == Held::c2) out += static_cast<char>(0xC2);
  held_ = Held::none;
  flush(out);
}

}  // namespace terminal
