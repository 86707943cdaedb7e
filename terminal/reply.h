// Parsing what a terminal sends back to our queries. Replies are untrusted input: the
// parser looks at the bytes at the front of a buffer and says whether they are a complete
// sequence (a reply of a kind we asked for, or one of a reply's forms to be dropped
// whole), could still become one (need more), or are not one (keys: a lone Escape, an
// arrow key's CSI A). Every control string (DCS, OSC, APC, PM, SOS) and every CSI
// sequence in a reply's form (a private marker, or the final byte of a report) is a
// sequence, whatever it holds and however long; 8-bit introducers count as their ESC
// forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/pixel_size.h"

namespace terminal {

enum class ReplyKind {
  kitty_graphics,       // ESC _ G <payload> ESC \      payload like "i=31;OK"
  version,              // ESC P > | <text> ESC \       XTVERSION
  window_pixels,        // ESC [ 4 ; height ; width t   text area in pixels
  cell_pixels,          // ESC [ 6 ; height ; width t   character cell in pixels
  device_attributes,    // ESC [ ? p1 ; p2 ... c        primary device attributes
  status_string,        // ESC P 1 $ r <text> ESC \     DECRQSS: numbers {1}, or {0} refused
  graphics_attributes,  // ESC [ ? item ; status ; values... S   XTSMGRAPHICS
  other,                // any other control string or reply-form CSI: dropped whole
};

enum class ParseStatus { complete, need_more, invalid };

struct Reply {
  ReplyKind kind = ReplyKind::device_attributes;
  std::string text;          // the payload of string replies
  std::vector<int> numbers;  // the parameters of CSI replies
};

struct ParseResult {
  ParseStatus status = ParseStatus::invalid;
  std::size_t length = 0;  // bytes the complete reply takes
  Reply reply;
};

// String payloads longer than this are no reply we asked for (kind other).
inline constexpr std::size_t kMaxReplyPayload = 1024;
// A CSI sequence with more parameter and intermediate bytes than this is no key and no
// reply we asked for: it is dropped whole, up to its final byte, whatever that is.
inline constexpr std::size_t kMaxCsiBytes = 256;
// A sequence is dropped whole however long it runs; of one still coming, the collector
// keeps at most this many bytes (enough for every reply it takes), so that memory stays
// bounded and every byte is looked at once.
inline constexpr std::size_t kMaxKeptBytes = 2048;

// `eight_bit`: whether a byte 0x90, 0x98, 0x9B, 0x9D, 0x9E or 0x9F at the front is an
// 8-bit introducer (not inside a UTF-8 character).
ParseResult parse_reply(std::string_view bytes, bool eight_bit = true);

// Whether the byte begins a sequence the parser may take (ESC, or an 8-bit introducer).
[[nodiscard]] bool begins_sequence(std::uint8_t byte, bool eight_bit);

// What the terminal said to the queries; every answer that did not come is empty.
struct QueryAnswers {
  std::optional<bool> kitty_graphics;      // the graphics query answered OK (or an error)
  std::optional<std::string> version;      // XTVERSION text
  std::optional<PixelSize> window_pixels;  // CSI 14 t
  std::optional<PixelSize> cell_pixels;    // CSI 16 t
  std::optional<std::vector<int>> device_attributes;  // primary DA parameters
  // The 24-bit colour set by the probe came back exactly through DECRQSS.
  std::optional<bool> direct_colour;
  std::optional<PixelSize> sixel_limit;  // XTSMGRAPHICS: the largest sixel picture
};

// Where a sequence begun stands, byte by byte: what the parser knows between pieces.
struct SequenceState {
  enum class In : std::uint8_t { nothing, escape, csi, string, string_escape };
  In in = In::nothing;
  bool private_marker = false;  // a CSI whose first parameter byte is one of < = > ?
  std::size_t body = 0;         // bytes after the introducer
};

// Sorts incoming bytes into replies and keys, each byte looked at once however it comes.
class ReplyCollector {
 public:
  explicit ReplyCollector(std::function<void(std::uint8_t)> key) : key_(std::move(key)) {}
  void feed(std::string_view bytes);
  // Ends collection: a lone ESC left over is a key; a sequence begun is dropped.
  void finish();
  // Hands over what is held back, as it came.
  // Of a sequence longer than kMaxKeptBytes, its first bytes and the last one come back.
  [[nodiscard]] std::string take_pending();
  // Whether bytes that may still become a reply are held back.
  [[nodiscard]] bool holding() const { return state_.in != SequenceState::In::nothing; }
  // Whether what is held back is a lone Escape (a key unless a sequence follows at once);
  // else a sequence has begun, which may take longer to end.
  [[nodiscard]] bool holding_escape_only() const;
  // Nothing more came of what is held back: a lone Escape is a key, a sequence begun is
  // dropped.
  void release_as_keys();
  [[nodiscard]] bool done() const { return answers_done_; }
  [[nodiscard]] const QueryAnswers& answers() const { return answers_; }

 private:
  void take(const Reply& reply);
  void key(std::uint8_t byte);
  void process(std::uint8_t byte);
  // The sequence held has ended, all but its last `given_back` bytes.
  void end_sequence(std::size_t given_back);
  std::function<void(std::uint8_t)> key_;
  int utf8_left_ = 0;  // continuation bytes still due of a UTF-8 character typed
  SequenceState state_;
  std::string pending_;     // the sequence held, at most kMaxKeptBytes of it
  bool truncated_ = false;  // pending_ holds only the start of it (and its last byte)
  QueryAnswers answers_;
  bool answers_done_ = false;
};

}  // namespace terminal
