// The PNG writer's deflate levels on the benchmarks' mix, at the sizes a terminal shows a
// picture (1x and 2x): bytes and CPU time per picture, and what a picture costs sent
// over a slow link (10 Mbit/s) and a local one (a pseudo-terminal, 400 MB/s), as CPU time
// plus the base64 bytes over the link. The terminals' level is chosen from this. Then the
// kitty strips' two ways to deflate the same rows, on one thread: zlib's fastest level with
// its run-length strategy, and picture::RunDeflate; PNG bytes and CPU time per picture.
//   zirn_png_levels [pictures]
#define ZLIB_CONST
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/mix.h"
#include "picture/format.h"
#include "picture/png.h"
#include "picture/run_deflate.h"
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

// The rows in strips of 32 KiB, each deflated on its own and joined with sync flushes, as
// the terminal's strips are; the Adler-32 is left out (the same for both ways).
class Strips final : public picture::RowDeflater {
 public:
  explicit Strips(bool zlib) : zlib_(zlib) {}
  base::Result<base::Done, base::Reason> deflate(std::span<const std::uint8_t> rows,
                                                 const picture::ByteOut& out) override {
    constexpr std::size_t kStrip = 32 * 1024;
    out(std::string_view("\x78\x01", 2));
    for (std::size_t at = 0; at < rows.size() || at == 0; at += kStrip) {
      const std::size_t n = std::min(kStrip, rows.size() - at);
      const bool last = at + kStrip >= rows.size();
      if (zlib_)
        zlib_strip(rows.subspan(at, n), last);
      else
        run_.compress(rows.subspan(at, n), last, bytes_);
      out(bytes_);
      if (last) break;
    }
    out(std::string_view("\0\0\0\0", 4));
    return base::Done{};
  }

 private:
  void zlib_strip(std::span<const std::uint8_t> strip, bool last) {
    z_stream z{};
    (void)deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE);
    bytes_.resize(deflateBound(&z, static_cast<uLong>(strip.size())) + 16);
    z.next_in = strip.data();
    z.avail_in = static_cast<uInt>(strip.size());
    z.next_out = reinterpret_cast<Bytef*>(bytes_.data());
    z.avail_out = static_cast<uInt>(bytes_.size());
    (void)::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    bytes_.resize(bytes_.size() - z.avail_out);
    deflateEnd(&z);
  }

  bool zlib_;
  picture::RunDeflate run_;
  std::string bytes_;
};

Figures measure_strips(const std::vector<picture::Frame>& frames, int factor, bool zlib) {
  Figures f;
  Strips strips(zlib);
  for (const picture::Frame& frame : frames) {
    double best = 1e9;
    std::size_t bytes = 0;
    for (int rep = 0; rep < 3; ++rep) {
      std::size_t made = 0;
      const auto t0 = std::chrono::steady_clock::now();
      (void)picture::encode_png_streamed(frame, frame.width * factor, frame.height * factor, strips,
                                         [&made](std::string_view b) { made += b.size(); });
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, ms);
      bytes = made;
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
  std::printf("\nkitty's strips, one thread, per picture\n%5s %-22s %10s %8s\n", "scale", "way",
              "bytes", "cpu ms");
  for (int factor : {1, 2})
    for (const bool zlib : {true, false}) {
      const Figures f = measure_strips(frames, factor, zlib);
      std::printf("%5d %-22s %10.0f %8.3f\n", factor, zlib ? "zlib 1, run-length" : "RunDeflate",
                  f.bytes, f.cpu_ms);
    }
  return 0;
}
