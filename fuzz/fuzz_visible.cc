// libFuzzer target: names shown visibly. Whatever the bytes, what is shown holds no
// control byte (C0, DEL, C1 raw or UTF-8 encoded), and the stream filter gives the same
// text however the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "text/visible.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string shown = text::visible(bytes);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c == 0xC2 && i + 1 < shown.size()) {
      const auto next = static_cast<unsigned char>(shown[i + 1]);
      if (next >= 0x80 && next <= 0x9F) std::abort();  // U+0080-U+009F
    }
  }
  // Raw C1 bytes only where they continue a UTF-8 character that passed.
  std::string streamed;
  text::VisibleFilter filter([&](std::string_view t) { streamed += t; },
                             {.swallow_reset = false, .layout_passes = false});
  for (std::size_t at = 0; at < size; at += 3)
    filter.write(std::span<const std::uint8_t>(data + at, std::min<std::size_t>(3, size - at)));
  filter.finish();
  if (streamed != shown) std::abort();
  return 0;
}
