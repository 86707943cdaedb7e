// The emulated adapter: its ports, far writes through the plane windows, and write
// routing by the control register's protect bits.
#include "emulator/video_adapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace emulator {
namespace {

TEST(Adapter, PortsReadBackControlAndFloatElsewhere) {
  VideoAdapter v;
  EXPECT_EQ(v.port_in(kVideoControlPort), kConsoleVideoControl);
  EXPECT_EQ(kConsoleVideoControl & 0x70, 0x70);
  v.port_out(kVideoControlPort, 0x5A);
  EXPECT_EQ(v.port_in(kVideoControlPort), 0x5A);
  EXPECT_EQ(v.port_in(kCrtcIndexPort), 0xFF);
  EXPECT_EQ(v.port_in(0x3DA), 0xFF);
  v.port_out(0x3D8, 1);  // ignored
  EXPECT_EQ(v.port_in(kVideoControlPort), 0x5A);
}

TEST(Adapter, FarWriteAddressingWrapsInsideSegmentAndDropsOutsideWindows) {
  VideoAdapter v;
  v.port_out(kVideoControlPort, 0x70);  // each window its own plane
  const std::vector<std::uint8_t> four = {1, 2, 3, 4};
  v.far_write({0xC000, 0xFFFE}, four);
  EXPECT_EQ(v.plane(0)[0xFFFE], 1);
  EXPECT_EQ(v.plane(0)[0xFFFF], 2);
  EXPECT_EQ(v.plane(0)[0x0000], 3);  // wrapped, not into plane 1
  EXPECT_EQ(v.plane(0)[0x0001], 4);
  EXPECT_EQ(v.plane(1)[0x0000], 0);

  v.far_write({0xC100, 0x0000}, four);  // same memory as C000:1000
  EXPECT_EQ(v.plane(0)[0x1000], 1);
  v.far_write({0xB000, 0x0000}, four);  // no memory there
  v.far_write({0xF000, 0x0000}, four);
  v.far_write({0xD000, 0x0010}, {});  // count 0
  EXPECT_EQ(v.plane(1)[0x0010], 0);
  EXPECT_EQ(v.plane(2)[0x0000], 0);

  const std::vector<std::uint8_t> last_line(128, 0xAA);
  v.far_write({0xE000, static_cast<std::uint16_t>(128 * 479)}, last_line);
  EXPECT_EQ(v.plane(2)[0xEF7F], 0);
  EXPECT_EQ(v.plane(2)[0xEF80], 0xAA);
  EXPECT_EQ(v.plane(2)[0xEFFF], 0xAA);
  EXPECT_EQ(v.plane(2)[0xF000], 0);
}

TEST(Adapter, FarWriteFromASegmentBetweenWindowsWrapsInItsOwnSegment) {
  VideoAdapter v;
  v.port_out(kVideoControlPort, 0x70);  // each window its own plane
  const std::vector<std::uint8_t> four = {1, 2, 3, 4};
  // C100:FFFE is linear D0FFE, inside window 1; the offset then wraps to C100:0000,
  // which is linear C1000, back in window 0.
  v.far_write({0xC100, 0xFFFE}, four);
  EXPECT_EQ(v.plane(1)[0x0FFE], 1);
  EXPECT_EQ(v.plane(1)[0x0FFF], 2);
  EXPECT_EQ(v.plane(0)[0x1000], 3);
  EXPECT_EQ(v.plane(0)[0x1001], 4);
  EXPECT_EQ(v.plane(1)[0x1000], 0);  // not carried on into window 1
  // DFFF:0010 is linear E0000: the first byte of window 2.
  v.far_write({0xDFFF, 0x0010}, four);
  EXPECT_EQ(v.plane(2)[0x0000], 1);
  EXPECT_EQ(v.plane(1)[0xFFFF], 0);
}

TEST(Adapter, WriteRoutingFollowsProtectBits) {
  struct Case {
    std::uint8_t control;
    std::uint16_t window;
    bool plane0, plane1, plane2;
  };
  const Case cases[] = {
      {0x08, 0xD000, true, true, true},    // nothing protected: all planes
      {0x70, 0xD000, false, true, false},  // all protected: the window's own
      {0x78, 0xC000, true, false, false},
      {0x48, 0xE000, true, true, true},   // only plane 2 protected, written through it
      {0x28, 0xC000, true, false, true},  // plane 1 protected
  };
  for (const Case& c : cases) {
    VideoAdapter v;
    v.port_out(kVideoControlPort, c.control);
    const std::vector<std::uint8_t> b = {0x5A};
    v.far_write({c.window, 0x0100}, b);
    EXPECT_EQ(v.plane(0)[0x100] == 0x5A, c.plane0) << int(c.control);
    EXPECT_EQ(v.plane(1)[0x100] == 0x5A, c.plane1) << int(c.control);
    EXPECT_EQ(v.plane(2)[0x100] == 0x5A, c.plane2) << int(c.control);
  }
}

}  // namespace
}  // namespace emulator
