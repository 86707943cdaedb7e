// The emulated display adapter: CRT controller registers and geometry, the address space,
// write routing through the control register, and the rendered frame.
#include <gtest/gtest.h>

#include <vector>

#include "platform/crtc.h"
#include "platform/frame.h"
#include "platform/video_adapter.h"

namespace platform {
namespace {

// Goes through the ports: the index port selects a register, then the data port fills it. The
// order matters, because the data lands in whichever register was selected last.
void program(VideoAdapter& v, CrtcRegister r, std::uint8_t value) {
  v.port_out(kCrtcIndexPort, static_cast<std::uint8_t>(r));
  v.port_out(kCrtcDataPort, value);
}

TEST(Crtc, WritesKeepOnlyTheBitsTheChipHas) {
  // `field` is a pointer to member, so one loop can read back a different register for each case.
  struct Case {
    CrtcRegister reg;
    std::uint8_t CrtcRegisters::*field;
    std::uint8_t written, kept;
  };
  // `kept` is `written` without the bits the register lacks: cursor_start loses only bit 7, so
  // 0xCD becomes 0x4D.
  const Case cases[] = {
      {CrtcRegister::horizontal_total, &CrtcRegisters::horizontal_total, 0xFF, 0xFF},
      {CrtcRegister::sync_width, &CrtcRegisters::sync_width, 0xFF, 0x0F},
      {CrtcRegister::vertical_total, &CrtcRegisters::vertical_total, 0xFF, 0x7F},
      {CrtcRegister::vertical_total_adjust, &CrtcRegisters::vertical_total_adjust, 0xFF, 0x1F},
      {CrtcRegister::interlace_mode, &CrtcRegisters::interlace_mode, 0xFF, 0x03},
      {CrtcRegister::max_scan_line, &CrtcRegisters::max_scan_line, 0xEE, 0x0E},
      {CrtcRegister::cursor_start, &CrtcRegisters::cursor_start, 0xCD, 0x4D},
      {CrtcRegister::start_address_high, &CrtcRegisters::start_address_high, 0xFF, 0x3F},
      {CrtcRegister::cursor_address_low, &CrtcRegisters::cursor_address_low, 0xA5, 0xA5},
  };
  for (const Case& c : cases) {
    // A new adapter for each case, so no earlier write can make a later one pass.
    VideoAdapter v;
    program(v, c.reg, c.written);
    EXPECT_EQ(v.crtc().registers().*c.field, c.kept) << int(c.reg);
  }
}

TEST(Crtc, ReadOnlyAndMissingRegistersIgnoreWritesAndIndexHasFiveBits) {
  VideoAdapter v;
  const CrtcRegisters before = v.crtc().registers();
  program(v, CrtcRegister::light_pen_high, 0x12);
  program(v, CrtcRegister::light_pen_low, 0x34);
  // Index 20 has no register behind it. Comparing the whole register set afterwards also catches a
  // write that strays into some other register.
  v.port_out(kCrtcIndexPort, 20);
  v.port_out(kCrtcDataPort, 0x55);
  EXPECT_EQ(v.crtc().registers(), before);
  // 0x26 cut to five bits is 6, vertical_displayed, so the 10 must arrive there.
  v.port_out(kCrtcIndexPort, 0x20 | 6);  // upper bits of the index are not decoded
  v.port_out(kCrtcDataPort, 10);
  EXPECT_EQ(v.crtc().registers().vertical_displayed, 10);
}

TEST(Crtc, GeometryFromRegisters) {
  CrtcRegisters normal = console_crtc_setting();
  EXPECT_EQ(display_geometry(normal), (DisplayGeometry{640, 225, 9}));
  CrtcRegisters r = normal;
  // max_scan_line holds one less than the lines in a row: 14 gives 15 lines and 30 * 15 = 450,
  // while interlace mode 3 makes it 16 and 30 * 16 = 480.
  r.vertical_displayed = 30;
  r.max_scan_line = 14;
  r.interlace_mode = 3;  // sync and video: one line more per row
  EXPECT_EQ(display_geometry(r), (DisplayGeometry{640, 480, 16}));
  r.interlace_mode = 1;  // sync only
  EXPECT_EQ(display_geometry(r), (DisplayGeometry{640, 450, 15}));
  // A line takes 128 bytes and a character row starts every 2048. Sixteen lines fill a row
  // exactly, so offsets run on without gaps.
  const DisplayGeometry g480 = {640, 480, 16};
  for (int y : {0, 1, 15, 16, 479}) EXPECT_EQ(display_line_offset(g480, y), 128 * y);
  const DisplayGeometry g225 = {640, 225, 9};
  EXPECT_EQ(display_line_offset(g225, 8), 8 * 128);
  EXPECT_EQ(display_line_offset(g225, 9), 2048);
  EXPECT_EQ(display_line_offset(g225, 224), 24 * 2048 + 8 * 128);
}

TEST(Adapter, PortsReadBackControlAndFloatElsewhere) {
  VideoAdapter v;
  EXPECT_EQ(v.port_in(kVideoControlPort), kConsoleVideoControl);
  // Bits 4 to 6 protect planes 0 to 2; the console's setting has all three on.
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
  // The offset is 16 bits wide, so the third byte goes to offset 0 of the same segment.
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

  // The fill is 0xAA despite the name, to stand out from untouched memory, which reads 0.
  const std::vector<std::uint8_t> zeros(128, 0xAA);
  // 128 * 479 is 0xEF80, the last line of a 480-line picture. The bytes just before and after the
  // 128 written must stay 0.
  v.far_write({0xE000, static_cast<std::uint16_t>(128 * 479)}, zeros);
  EXPECT_EQ(v.plane(2)[0xEF7F], 0);
  EXPECT_EQ(v.plane(2)[0xEF80], 0xAA);
  EXPECT_EQ(v.plane(2)[0xEFFF], 0xAA);
  EXPECT_EQ(v.plane(2)[0xF000], 0);
}

// A plane takes the write if its protect bit is clear or the window is its own. With 0x28 only
// plane 1 is protected, so a write through C000 reaches planes 0 and 2.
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

TEST(Frame, ColourNumbersTakeBitKFromPlaneKLeftmostInBit7) {
  VideoAdapter v;
  v.port_out(kVideoControlPort, 0x70);
  // 0xC1 sets bits 7, 6 and 0, which are pixels 0, 1 and 7 in plane 2. Pixel 0 also has plane 0's
  // bit, giving 1 + 4 = 5; pixel 1 has plane 1's, giving 2 + 4 = 6.
  const std::vector<std::uint8_t> b0 = {0x80}, b1 = {0x40}, b2 = {0xC1};
  v.far_write({0xC000, 0}, b0);
  v.far_write({0xD000, 0}, b1);
  v.far_write({0xE000, 0}, b2);
  const Frame f = render_frame(v);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 225);
  EXPECT_EQ(f.at(0, 0), 1 | 4);
  EXPECT_EQ(f.at(1, 0), 2 | 4);
  EXPECT_EQ(f.at(2, 0), 0);
  EXPECT_EQ(f.at(7, 0), 4);
  EXPECT_EQ(f.at(8, 0), 0);
}

TEST(Frame, Palette) {
  // Bit 0 of the colour number is blue, bit 1 red and bit 2 green, so 5 is green with blue.
  const Rgb expected[8] = {{0, 0, 0},   {0, 0, 255},   {255, 0, 0},   {255, 0, 255},
                           {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255}};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(colour_rgb(static_cast<std::uint8_t>(c)), expected[c]);
}

}  // namespace
}  // namespace platform
