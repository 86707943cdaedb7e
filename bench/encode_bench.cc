// Frame -> terminal bytes for each protocol on the sample pictures, at the size a
// 1600 x 1000 pixel terminal shows them (twice the frame for the pixel protocols, 160
// columns for symbols). Reports bytes per picture as a counter.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/frame.h"
#include "platform/image.h"
#include "platform/picture_protocols.h"
#include "platform/terminal_screen.h"
#include "platform/video_adapter.h"

namespace {

using platform::Protocol;

platform::Frame load_frame(const std::string& name) {
  std::ifstream in(std::string(ZIRN_SAMPLES) + "/" + name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::VideoAdapter video;
  // The viewer's 480-line mode, loaded the way the viewer loads it.
  const std::uint8_t setup[][2] = {{0, 0x6F}, {2, 0x58}, {4, 0x1F}, {5, 0x06},  {6, 0x1E},
                                   {7, 0x1E}, {8, 0x03}, {9, 0x0E}, {10, 0x4D}, {11, 0x0F}};
  for (const auto& s : setup) {
    video.port_out(platform::kCrtcIndexPort, s[0]);
    video.port_out(platform::kCrtcDataPort, s[1]);
  }
  video.port_out(platform::kVideoControlPort, 0x78);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 480; ++r) {
      const std::size_t at = static_cast<std::size_t>(k * 30720 + r * 64);
      if (at + 64 > bytes.size()) break;
      video.far_write({static_cast<std::uint16_t>(0xC000 + 0x1000 * k),
                       static_cast<std::uint16_t>(8 + 128 * r)},
                      std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, 64));
    }
  return platform::render_frame(video);
}

void encode(benchmark::State& state, Protocol protocol, const char* sample) {
  const platform::Frame frame = load_frame(sample);
  const platform::TerminalSize size{160, 50, platform::PixelSize{1600, 1000}};
  const platform::Layout layout = platform::compute_layout(frame.width, frame.height, size,
                                                           platform::PixelSize{10, 20}, protocol);
  const auto writer = platform::make_picture_writer(protocol, false);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = writer->draw(frame, layout.width, layout.height, layout.where);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_picture"] = static_cast<double>(bytes);
}

void register_all() {
  const std::pair<Protocol, const char*> protocols[] = {
      {Protocol::kitty, "kitty"},
      {Protocol::iterm2, "iterm2"},
      {Protocol::sixel, "sixel"},
      {Protocol::symbols_truecolor, "symbols_truecolor"},
      {Protocol::symbols_256, "symbols_256"},
  };
  for (const auto& [protocol, name] : protocols)
    for (const char* sample : {"testcard.pic", "gradient.pic", "bitorder.pic"})
      benchmark::RegisterBenchmark(
          (std::string(name) + "/" + sample).c_str(),
          [protocol = protocol, sample](benchmark::State& s) { encode(s, protocol, sample); })
          ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
