// The display sequence on the emulated machine: plane memory, control values, the CRT
// set-up and the frame the user sees while the key is awaited.
#include "viewer/viewer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <utility>
#include <vector>

#include "emulator/render.h"
#include "picture/format.h"
#include "tests/support/machine_fakes.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

class ShowImage : public MachineTest {
 protected:
  struct Seen {
    std::vector<std::uint8_t> control;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> crtc;  // register, value
    std::vector<bool> crtc_masked;
    std::uint8_t selected = 0;
  };
  void trace(Seen& seen) {
    video().set_port_trace([&seen](std::uint16_t port, std::uint8_t value) {
      if (port == emulator::kVideoControlPort) seen.control.push_back(value);
      if (port == emulator::kCrtcIndexPort) seen.selected = value;
      if (port == emulator::kCrtcDataPort) {
        seen.crtc.emplace_back(seen.selected, value);
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        seen.crtc_masked.push_back(sigismember(&now, SIGINT) && sigismember(&now, SIGTERM) &&
                                   sigismember(&now, SIGWINCH));
      }
    });
  }
};

TEST_F(ShowImage, LoadsPlanesCentredAndProgramsTheDisplay) {
  TempDir d;
  const std::string picture = pattern_picture(5, 92160 + 100);  // the tail is never read
  emulator::VideoAdapter& video = this->video();
  // Stale bytes everywhere, including above the 480 lines.
  video.port_out(emulator::kVideoControlPort, 0x08);
  const std::vector<std::uint8_t> junk(0x10000 - 0x100, 0xEE);
  video.far_write({0xC000, 0x0100}, junk);
  video.port_out(emulator::kVideoControlPort, 0xF8);

  Seen seen;
  trace(seen);
  picture::Frame during;
  emulator::DisplayGeometry geometry_during;
  keys({' '}, [&] {
    during = emulator::render_frame(video);
    geometry_during = emulator::display_geometry(video.crtc().registers());
  });
  std::optional<machine::Stream> f = machine::open_stream(d.write("a.pic", picture).c_str());
  ASSERT_TRUE(f);
  EXPECT_EQ(emulator::display_geometry(video.crtc().registers()),
            (emulator::DisplayGeometry{640, 225, 9}));
  EXPECT_EQ(viewer::show_image(*f), ' ');
  EXPECT_FALSE(f->is_open());
  EXPECT_EQ(out, "\x1bz");

  for (int k = 0; k < 3; ++k) {
    const emulator::PlaneMemory& plane = video.plane(k);
    for (int r = 0; r < 480; ++r) {
      for (int b = 0; b < 128; ++b) {
        const std::uint8_t got =
            plane[128 * static_cast<std::size_t>(r) + static_cast<std::size_t>(b)];
        const std::uint8_t want =
            (b >= 8 && b < 72) ? static_cast<std::uint8_t>(
                                     picture[static_cast<std::size_t>(k * 30720 + r * 64 + b - 8)])
                               : 0;
        ASSERT_EQ(got, want) << "plane " << k << " line " << r << " byte " << b;
      }
    }
    for (std::size_t at = 0xF000; at < 0x10000; ++at) ASSERT_EQ(plane[at], 0xEE);
  }
  EXPECT_EQ(seen.control, (std::vector<std::uint8_t>{0x08, 0x78, 0xF8}));
  // Ten registers set, each with interrupts masked; what they set is judged by the display
  // they make (640 x 480 below), not by a copy of the viewer's table.
  EXPECT_EQ(seen.crtc.size(), 10U);
  EXPECT_EQ(seen.crtc_masked, std::vector<bool>(10, true));
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGINT));

  // While the key is awaited the display shows 640 x 480, the picture in columns 64-575.
  EXPECT_EQ(geometry_during, (emulator::DisplayGeometry{640, 480, 16}));
  ASSERT_EQ(during.width, 640);
  ASSERT_EQ(during.height, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(during.at(x, y), frame_colour(picture, x, y)) << x << "," << y;
  // The converter's screen is this frame.
  EXPECT_EQ(during, picture::screen_frame(picture::decode_picture(
                        {reinterpret_cast<const std::uint8_t*>(picture.data()), picture.size()})));
  // After the reset sequence the console's setting is back.
  EXPECT_EQ(emulator::display_geometry(video.crtc().registers()),
            (emulator::DisplayGeometry{640, 225, 9}));
}

TEST_F(ShowImage, ShortFileLeavesTheRestBlankAndKeysAreDrained) {
  TempDir d;
  const std::string picture = pattern_picture(9, 30720 + 64 * 10 + 5);
  emulator::VideoAdapter& video = this->video();
  ScriptedKeyboard& kb = keys({'x', 'y', 'z'});
  std::optional<machine::Stream> f = machine::open_stream(d.write("s.pic", picture).c_str());
  ASSERT_TRUE(f);
  // Stale bytes from an earlier picture must not come back.
  video.port_out(emulator::kVideoControlPort, 0x08);
  const std::vector<std::uint8_t> stale(128 * 480, 0x77);
  video.far_write({0xD000, 0}, stale);
  video.port_out(emulator::kVideoControlPort, 0xF8);

  EXPECT_EQ(viewer::show_image(*f), 'x');
  EXPECT_EQ(kb.reads, 3);  // the answer, then two drained
  EXPECT_FALSE(kb.key_pending());
  const emulator::PlaneMemory& p1 = video.plane(1);
  for (int b = 0; b < 64; ++b)
    EXPECT_EQ(
        p1[static_cast<std::size_t>(128 * 10 + 8 + b)],
        b < 5 ? static_cast<std::uint8_t>(picture[30720 + 640 + static_cast<std::size_t>(b)]) : 0);
  for (int r = 11; r < 480; ++r) ASSERT_EQ(p1[static_cast<std::size_t>(128 * r + 8)], 0);
  for (int r = 0; r < 480; ++r) ASSERT_EQ(video.plane(2)[static_cast<std::size_t>(128 * r + 9)], 0);
}

TEST_F(ShowImage, ReadErrorPath) {
  std::optional<machine::Stream> f = machine::open_stream("/proc/self/mem");
  ASSERT_TRUE(f);
  Seen seen;
  trace(seen);
  try {
    viewer::show_image(*f);
    FAIL() << "returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(out, "\x1bzFile read error\r\n");
  EXPECT_EQ(video().control(), 0x78);  // the load value stays
}

}  // namespace
}  // namespace zirn_test
