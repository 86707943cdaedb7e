// The kitty graphics sequence: chunks of base64 that libpng decodes to the exact image.
#include "protocols/kitty.h"

#include <gtest/gtest.h>

#include "picture/png.h"
#include "picture/scale.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace protocols {
namespace {

TEST(Encodings, KittyPayloadIsAnExactIndexedPng) {
  const picture::ScaledImage image =
      picture::scale_frame(zirn_test::test_frame(), 1280, 960, picture::Shrink::averaged);
  const std::string seq = kitty_sequence(*picture::encode_png(image));
  // Reassemble the base64 payload from its chunks.
  std::string payload;
  std::size_t at = 0;
  int chunks = 0;
  while ((at = seq.find("\x1b_G", at)) != std::string::npos) {
    const std::size_t semi = seq.find(';', at);
    const std::size_t end = seq.find("\x1b\\", semi);
    ASSERT_LE(end - semi - 1, 4096U);
    payload += seq.substr(semi + 1, end - semi - 1);
    ++chunks;
    at = end;
  }
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(seq.rfind("\x1b_Ga=T,f=100,q=2,C=1,m=1;", 0), 0U);
  EXPECT_NE(seq.find("\x1b_Gm=0;"), std::string::npos);
  // Decode base64 by round trip through our encoder's inverse, done here independently.
  std::string png;
  int bits = 0, value = 0;
  for (char ch : payload) {
    if (ch == '=') break;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    value = (value << 6) | static_cast<int>(alphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      png += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png(png);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, 1280);
  ASSERT_EQ(decoded->height, 960);
  for (int y = 0; y < 960; ++y)
    for (int x = 0; x < 1280; ++x)
      ASSERT_EQ(decoded->at(x, y),
                zirn_test::colour_hex(image.colours()[static_cast<std::size_t>(y * 1280 + x)]))
          << x << "," << y;
}

}  // namespace
}  // namespace protocols
