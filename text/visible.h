// Text that is safe to show on a terminal: control bytes shown the way cat -v shows
// them, so no bytes from outside (a file's name, a reply) can send a terminal a control
// sequence. Valid UTF-8 passes as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// Translates the program's bytes into safe terminal text for `text`. The reset sequence
// ESC 'z' is the console's own business and shows nothing. Control bytes are shown the
// way cat -v shows them: C0 as ^X, DEL as ^?, and C1, whether raw (0x80-0x9F outside a
// UTF-8 character) or UTF-8 encoded, as M-^X. Valid UTF-8 passes as it is.
class VisibleFilter {
 public:
  struct Rules {
    bool swallow_reset = true;  // ESC 'z' shows nothing
    bool layout_passes = true;  // TAB, CR and LF pass (else they are shown visibly too)
  };
  explicit VisibleFilter(std::function<void(std::string_view)> text)
      : VisibleFilter(std::move(text), Rules{}) {}
  VisibleFilter(std::function<void(std::string_view)> text, Rules rules)
      : text_(std::move(text)), rules_(rules) {}
  void write(std::span<const std::uint8_t> bytes);
  void finish();

 private:
  void put(std::uint8_t b, std::string& out);
  void put_fresh(std::uint8_t b, std::string& out);
  void flush(std::string& out);

  std::function<void(std::string_view)> text_;
  Rules rules_;
  bool escape_ = false;  // an ESC held back: the reset sequence if 'z' follows
  std::string utf8_;     // a UTF-8 character begun
  std::size_t utf8_length_ = 0;
};

// Any bytes as text that sends a terminal nothing but characters: every control byte
// shown visibly, TAB, CR and LF included (for names in titles and one-line messages).
[[nodiscard]] std::string visible(std::string_view bytes);

}  // namespace text
