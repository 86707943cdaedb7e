// The PNG writer's deflate levels on the benchmarks' mix, at the sizes a terminal shows a
// picture (1x and 2x): bytes and CPU time per picture, and what a picture costs sent
// over a slow link (10 Mbit/s) and a local one (a pseudo-terminal, 400 MB/s), as CPU time
// plus the base64 bytes over the link. The terminals' level is chosen from this.
//   zirn_png_levels [pictures]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/mix.h"
#include "picture/format.h"
#include "picture/png.h"
#include "tests/support/support.h"

namespace {

constexpr double kSlowBytesPerMs = 10e6 / 8 / 1000;  // 10 Mbit/s
constexpr double kLocalBytesPerMs = 400e6 / 1000;    // a pseudo-terminal

struct Figures {
  double bytes = 0, cpu_ms = 0;
};

Figures measure(const std::vector<picture::Frame>& frames, int factor, int level) {
  Figures f;
  for (const picture::Frame& frame : frames) {
    double best = 1e9;
    std::size_t bytes = 0;
    for (int rep = 0; rep < 3; ++rep) {
      const auto t0 = std::chrono::steady_clock::now();
      const picture::Png png = picture::encode_png(frame, factor, {.level = level});
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (ms < best) best = ms;
      bytes = png ? png->size() : 0;
    }
    f.bytes += static_cast<double>(bytes);
    f.cpu_ms += best;
  }
  f.bytes /= static_cast<double>(frames.size());
  f.cpu_ms /= static_cast<double>(frames.size());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 60;
  zirn_test::TempDir dir;
  std::vector<picture::Frame> frames;
  for (const zirn_bench::MixPicture& p : zirn_bench::make_mix(count, dir.path()))
    frames.push_back(picture::screen_frame(picture::decode_picture(
        {reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()})));
  std::printf(
      "%zu pictures; per picture: PNG bytes, CPU ms, and ms sent (CPU + base64 bytes "
      "over the link)\n",
      frames.size());
  std::printf("%5s %5s %10s %8s %12s %12s\n", "scale", "level", "bytes", "cpu ms", "10 Mbit/s",
              "local");
  for (int factor : {1, 2})
    for (int level = 1; level <= 12; ++level) {
      const Figures f = measure(frames, factor, level);
      const double sent = f.bytes * 4 / 3;
      std::printf("%5d %5d %10.0f %8.3f %12.2f %12.3f\n", factor, level, f.bytes, f.cpu_ms,
                  f.cpu_ms + sent / kSlowBytesPerMs, f.cpu_ms + sent / kLocalBytesPerMs);
    }
  return 0;
}
