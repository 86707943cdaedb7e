// A picture handed on in pieces is the picture made whole: for every protocol, on frames
// of noise, bars and runs, at the sizes terminals show them (whole factors, shrunk, odd),
// the pieces joined are the bytes draw() makes, the prepare part whole and first.
#include "protocols/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace protocols {
namespace {

class Collect final : public ByteSink {
 public:
  void take(std::string& piece) override {
    pieces.push_back(piece);
    piece.clear();
  }
  std::vector<std::string> pieces;
};

picture::Frame random_frame(std::uint32_t seed) {
  picture::Frame frame = zirn_test::test_frame();
  std::mt19937 random(seed);
  const int kind = static_cast<int>(seed % 3);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      std::uint8_t c = 0;
      if (kind == 0) c = static_cast<std::uint8_t>(random() % 8);  // noise
      if (kind == 1)
        c = static_cast<std::uint8_t>((static_cast<std::uint32_t>(x / 80) + seed) % 8);  // bars
      if (kind == 2)
        c = static_cast<std::uint8_t>((static_cast<std::uint32_t>(x * y) / (seed % 50 + 7)) %
                                      8);  // runs
      frame.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                   static_cast<std::size_t>(x)] = c;
    }
  return frame;
}

// One protocol to a test, each with a test's time of its own: under the sanitizers each
// takes seconds of a core.
class Streaming : public testing::TestWithParam<Protocol> {};

TEST_P(Streaming, ThePiecesJoinedAreTheWholeDrawing) {
  struct Size {
    int width, height;
  };
  // Pixel pictures: whole factors, shrunk, odd, up to the largest scale. Symbols never
  // take more cells than the frame has pixels (terminal/layout.cc): the frame's size,
  // shrunk, and odd in both directions (a last row of half cells).
  const std::vector<Size> kPixelSizes = {{640, 480}, {1280, 960}, {533, 400}, {1920, 1440}};
  const std::vector<Size> kSymbolSizes = {{640, 480}, {533, 400}, {333, 251}};
  const Protocol protocol = GetParam();
  const Placement where{.column = 3, .row = 2, .columns = 128, .rows = 48, .offset_y = 7};
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const picture::Frame frame = random_frame(seed);
    const auto writer = make_picture_writer(protocol);
    for (const Size size : is_symbols(protocol) ? kSymbolSizes : kPixelSizes) {
      const std::optional<Drawing> whole =
          writer->draw_parts(frame, size.width, size.height, where);
      ASSERT_TRUE(whole);
      Collect sink;
      ASSERT_TRUE(writer->draw_streamed(frame, size.width, size.height, where, sink));
      ASSERT_FALSE(sink.pieces.empty());
      EXPECT_EQ(sink.pieces.front(), whole->prepare);
      std::string joined;
      for (std::size_t i = 1; i < sink.pieces.size(); ++i) joined += sink.pieces[i];
      EXPECT_TRUE(joined == whole->picture)
          << size.width << "x" << size.height << " seed " << seed << ": " << joined.size()
          << " bytes, not " << whole->picture.size();
      // The pixel protocols hand on a large picture in more than one piece.
      if (!is_symbols(protocol) && whole->picture.size() > 70000) {
        EXPECT_GT(sink.pieces.size(), 3U);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, Streaming,
                         testing::Values(Protocol::kitty, Protocol::iterm2, Protocol::sixel,
                                         Protocol::symbols_truecolor, Protocol::symbols_256),
                         [](const testing::TestParamInfo<Protocol>& param) {
                           std::string name(protocol_name(param.param));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace protocols
