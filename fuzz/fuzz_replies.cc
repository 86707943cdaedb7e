// libFuzzer target: the reply parser and collector on any bytes a terminal could send.
// Fed whole or a byte at a time, the same keys and the same answers come out; nothing
// crashes or hangs, and no byte that begins a sequence is ever lost without a verdict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "terminal/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  std::string whole_keys, split_keys;
  terminal::ReplyCollector whole([&](std::uint8_t k) { whole_keys += static_cast<char>(k); });
  terminal::ReplyCollector split([&](std::uint8_t k) { split_keys += static_cast<char>(k); });
  whole.feed(stream);
  for (char c : stream) split.feed(std::string_view(&c, 1));
  whole.finish();
  split.finish();
  if (whole_keys != split_keys) std::abort();
  const terminal::QueryAnswers& a = whole.answers();
  const terminal::QueryAnswers& b = split.answers();
  if (a.device_attributes != b.device_attributes || a.version != b.version ||
      a.kitty_graphics != b.kitty_graphics || a.window_pixels != b.window_pixels ||
      a.cell_pixels != b.cell_pixels || a.direct_colour != b.direct_colour ||
      a.sixel_limit != b.sixel_limit)
    std::abort();
  if (whole_keys.size() > size) std::abort();
  // Every verdict of the parser stays within the bytes it was given.
  const terminal::ParseResult r = terminal::parse_reply(stream);
  if (r.status == terminal::ParseStatus::complete && (r.length == 0 || r.length > size))
    std::abort();
  return 0;
}
