// Writes the sample pictures into the directory given as the only argument:
//   testcard.pic  bars of the eight colours inside a one-pixel white frame on the edges
//   gradient.pic  black to white and through the colours, ordered-dithered
//   bitorder.pic  each byte's leftmost pixel (bit 7) lit, a ramp of bit counts below
// Each is drawn as colour numbers and written in the picture format by picture/format.
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "picture/format.h"

namespace {

using picture::kHeight;
using picture::kWidth;
using Picture = std::vector<std::uint8_t>;

Picture make(const std::function<int(int x, int y)>& colour) {
  picture::Frame f;
  f.width = kWidth;
  f.height = kHeight;
  f.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      f.pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(colour(x, y));
  return picture::encode_picture(f);
}

constexpr std::array<std::array<int, 4>, 4> kBayer = {
    {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};

bool write(const std::string& path, const Picture& p) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(p.data(), 1, p.size(), f) == p.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_samples DIR\n");
    return 2;
  }
  const std::string dir = argv[1];

  const Picture testcard = make([](int x, int y) {
    if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1) return 7;
    if (y < 320) return x / (kWidth / 8);
    return ((x / 16 + y / 16) % 2) ? 7 : 0;  // a checkerboard for sharpness
  });

  const Picture gradient = make([](int x, int y) {
    const int level = x * 16 / kWidth;  // 0..15
    const bool on =
        level > kBayer[static_cast<std::size_t>(y % 4)][static_cast<std::size_t>(x % 4)];
    const int band = y / (kHeight / 4);  // white, red, green, blue
    constexpr std::array<int, 4> kTone = {7, 2, 4, 1};
    return on ? kTone[static_cast<std::size_t>(band)] : 0;
  });

  const Picture bitorder = make([](int x, int y) {
    if (y < 240) return (x % 8 == 0) ? 7 : 0;
    const int bits = (x / 8) % 9;  // 0..8 leftmost pixels of each byte lit
    return (x % 8 < bits) ? 1 + (y / 60) % 7 : 0;
  });

  const bool ok = write(dir + "/testcard.pic", testcard) &&
                  write(dir + "/gradient.pic", gradient) && write(dir + "/bitorder.pic", bitorder);
  if (!ok) std::perror("make_samples");
  return ok ? 0 : 1;
}
