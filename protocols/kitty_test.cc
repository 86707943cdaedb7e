// The kitty graphics sequence: chunks of base64 that libpng decodes to the exact image.
#include "protocols/kitty.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/png.h"
#include "picture/scale.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace protocols {
namespace {

// A kitty sequence's chunks: the payload of each, in order (a command without one, such
// as the delete before a picture, is no chunk).
std::vector<std::string> chunks_of(const std::string& seq) {
  std::vector<std::string> chunks;
  for (std::size_t at = 0; (at = seq.find("\x1b_G", at)) != std::string::npos;) {
    const std::size_t end = seq.find("\x1b\\", at);
    const std::size_t semi = seq.find(';', at);
    if (semi < end) chunks.push_back(seq.substr(semi + 1, end - semi - 1));
    at = end;
  }
  return chunks;
}

// Base64 decoded here independently of our encoder.
std::string unbase64(const std::string& payload) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  int bits = 0, value = 0;
  for (char ch : payload) {
    if (ch == '=') break;
    value = (value << 6) | static_cast<int>(alphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return bytes;
}

// The rows deflated whole by libdeflate, handed on in pieces of 1500 bytes, as a deflater
// of strips hands its strips.
class PiecesDeflater final : public picture::RowDeflater {
 public:
  base::Result<base::Done, base::Reason> deflate(std::span<const std::uint8_t> rows,
                                                 const picture::ByteOut& out) override {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::string z(libdeflate_zlib_compress_bound(c, rows.size()), '\0');
    z.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), z.data(), z.size()));
    libdeflate_free_compressor(c);
    for (std::size_t at = 0; at < z.size(); at += 1500) out(std::string_view(z).substr(at, 1500));
    return base::Done{};
  }
};

// What a sink is handed, joined.
class Joined final : public ByteSink {
 public:
  void take(std::string& piece) override {
    all += piece;
    piece.clear();
  }
  std::string all;
};

TEST(Encodings, KittyPayloadIsAnExactIndexedPng) {
  const picture::ScaledImage image =
      picture::scale_frame(zirn_test::test_frame(), 1280, 960, picture::Shrink::averaged);
  const std::string seq = kitty_sequence(*picture::encode_png(image));
  std::string payload;
  const std::vector<std::string> chunks = chunks_of(seq);
  for (const std::string& c : chunks) {
    ASSERT_LE(c.size(), 4096U);
    payload += c;
  }
  EXPECT_GT(chunks.size(), 1U);
  EXPECT_EQ(seq.rfind("\x1b_Ga=T,f=100,q=2,C=1,m=1;", 0), 0U);
  EXPECT_NE(seq.find("\x1b_Gm=0;"), std::string::npos);
  const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png(unbase64(payload));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, 1280);
  ASSERT_EQ(decoded->height, 960);
  for (int y = 0; y < 960; ++y)
    for (int x = 0; x < 1280; ++x)
      ASSERT_EQ(decoded->at(x, y),
                zirn_test::colour_hex(image.colours()[static_cast<std::size_t>(y * 1280 + x)]))
          << x << "," << y;
}

TEST(Encodings, KittyStreamedSendsItsFirstChunkEarlyAndTheRestWhole) {
  const picture::Frame frame = zirn_test::test_frame();
  PiecesDeflater deflater;
  const std::unique_ptr<PictureWriter> writer = make_kitty_writer(&deflater);
  Joined sent;
  ASSERT_TRUE(writer->draw_streamed(frame, 2 * frame.width, 2 * frame.height, {}, sent));
  const std::vector<std::string> chunks = chunks_of(sent.all);
  ASSERT_GT(chunks.size(), 2U);
  // The first as soon as the PNG's head and a piece were there; the others whole but
  // the last; each of whole groups of base64 characters.
  EXPECT_LT(chunks.front().size(), 4096U);
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].size(), 4096U) << i;
  std::string payload;
  for (const std::string& c : chunks) {
    EXPECT_EQ(c.size() % 4, 0U);
    payload += c;
  }
  const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png(unbase64(payload));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, 2 * frame.width);
  for (int y = 0; y < decoded->height; ++y)
    for (int x = 0; x < decoded->width; ++x)
      ASSERT_EQ(decoded->at(x, y),
                zirn_test::colour_hex(
                    frame.pixels[static_cast<std::size_t>(y / 2 * frame.width + x / 2)]))
          << x << "," << y;
  // Drawn whole, the same bytes.
  const std::optional<Drawing> whole =
      writer->draw_parts(frame, 2 * frame.width, 2 * frame.height, {});
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->prepare + whole->picture == sent.all);
}

}  // namespace
}  // namespace protocols
