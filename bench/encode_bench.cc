// Frame -> terminal bytes for each protocol on the sample pictures, at the size a
// 1600 x 1000 pixel terminal shows them (twice the frame for the pixel protocols, 160
// columns for symbols). Reports bytes per picture as a counter.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "emulator/emulated_machine.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "protocols/writer.h"
#include "terminal/layout.h"
#include "viewer/viewer.h"

namespace {

using protocols::Protocol;

// The frame the viewer leaves on the display for a sample, got by running the viewer's
// own display sequence on a machine whose screen keeps what it is shown.
class KeepFrame final : public emulator::Screen {
 public:
  explicit KeepFrame(picture::Frame* frame) : frame_(frame) {}
  void show(const picture::Frame& frame, std::string_view) override { *frame_ = frame; }
  void back_in_text_mode() override {}

 private:
  picture::Frame* frame_;
};

class Discard final : public emulator::TextOutput {
 public:
  void write(std::span<const std::uint8_t>) override {}
};

class Space final : public emulator::Keyboard {
 public:
  std::uint8_t read_key() override { return ' '; }
  bool key_pending() override { return false; }
};

picture::Frame load_frame(const std::string& name) {
  picture::Frame frame;
  emulator::HostParts parts;
  parts.output = std::make_unique<Discard>();
  parts.keyboard = std::make_unique<Space>();
  parts.screen = std::make_unique<KeepFrame>(&frame);
  parts.exit = [](int) { throw std::runtime_error("the viewer ended the run"); };
  emulator::EmulatedMachine machine(std::move(parts));
  machine::attach(&machine);
  const std::string path = std::string(ZIRN_SAMPLES) + "/" + name;
  std::optional<machine::Stream> file = machine::open_stream(path.c_str());
  if (file) viewer::show_image(*file);
  machine::attach(nullptr);
  return frame;
}

void encode(benchmark::State& state, Protocol protocol, const char* sample) {
  const picture::Frame frame = load_frame(sample);
  const terminal::TerminalSize size{160, 50, terminal::PixelSize{1600, 1000}};
  const terminal::Layout layout = terminal::compute_layout(frame.width, frame.height, size,
                                                           terminal::PixelSize{10, 20}, protocol);
  const auto writer = protocols::make_picture_writer(protocol);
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
