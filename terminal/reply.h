// Parsing what a terminal sends back to our queries. Replies are untrusted input: the
// parser looks at the bytes at the front of a buffer and says whether they are a complete
// reply of a kind we asked for, could still become one (need more), or are not one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

enum class ReplyKind {
  kitty_graphics,       // ESC _ G <payload> ESC \      payload like "i=31;OK"
  version,              // ESC P > | <text> ESC \       XTVERSION
  window_pixels,        // ESC [ 4 ; height ; width t   text area in pixels
  cell_pixels,          // ESC [ 6 ; height ; width t   character cell in pixels
  device_attributes,    // ESC [ ? p1 ; p2 ... c        primary device attributes
  status_string,        // ESC P 1 $ r <text> ESC \     DECRQSS: numbers {1}, or {0} refused
  graphics_attributes,  // ESC [ ? item ; status ; values... S   XTSMGRAPHICS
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

// String payloads longer than this make a reply invalid.
inline constexpr std::size_t kMaxReplyPayload = 1024;

ParseResult parse_reply(std::string_view bytes);

}  // namespace terminal
