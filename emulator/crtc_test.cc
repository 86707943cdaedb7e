// The emulated 6845: register writes masked to the chip's bits, read-only and missing
// registers, and the geometry the registers describe.
#include "emulator/crtc.h"

#include <gtest/gtest.h>

#include "emulator/video_adapter.h"

namespace emulator {
namespace {

// The register tests drive the chip through a VideoAdapter's index and data ports, so port
// decoding, selection and masking are checked together. The geometry test instead edits a register
// set directly and passes it to the free functions. The index goes out before the data, because
// the data port writes whichever register was selected last.
void program(VideoAdapter& v, CrtcRegister r, std::uint8_t value) {
  v.port_out(kCrtcIndexPort, static_cast<std::uint8_t>(r));
  v.port_out(kCrtcDataPort, value);
}

TEST(Crtc, WritesKeepOnlyTheBitsTheChipHas) {
  struct Case {
    CrtcRegister reg;
    std::uint8_t CrtcRegisters::*field;
    std::uint8_t written, kept;
  };
  // 0xEE shows that excess bits are dropped, not clamped: masked with 0x1F it gives 0x0E, where a
  // clamp would give 0x1F.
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
    // A new adapter for each row starts from the console setting, so no row depends on an earlier
    // write.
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
  // 20 fits in the five index bits but lies past the last register, 17, so the selection stands
  // and the data write must be dropped.
  v.port_out(kCrtcIndexPort, 20);
  v.port_out(kCrtcDataPort, 0x55);
  EXPECT_EQ(v.crtc().registers(), before);
  v.port_out(kCrtcIndexPort, 0x20 | 6);  // upper bits of the index are not decoded
  v.port_out(kCrtcDataPort, 10);
  EXPECT_EQ(v.crtc().registers().vertical_displayed, 10);
}

TEST(Crtc, GeometryFromRegisters) {
  CrtcRegisters normal = console_crtc_setting();
  EXPECT_EQ(display_geometry(normal), (DisplayGeometry{640, 225, 9}));
  CrtcRegisters r = normal;
  r.vertical_displayed = 30;
  r.max_scan_line = 14;
  r.interlace_mode = 3;  // sync and video: one line more per row
  EXPECT_EQ(display_geometry(r), (DisplayGeometry{640, 480, 16}));
  r.interlace_mode = 1;  // sync only
  EXPECT_EQ(display_geometry(r), (DisplayGeometry{640, 450, 15}));
  const DisplayGeometry g480 = {640, 480, 16};
  // Sixteen lines of 128 bytes fill a 2048-byte row exactly, so offsets run on evenly across row
  // boundaries.
  for (int y : {0, 1, 15, 16, 479}) EXPECT_EQ(display_line_offset(g480, y), 128 * y);
  const DisplayGeometry g225 = {640, 225, 9};
  EXPECT_EQ(display_line_offset(g225, 8), 8 * 128);
  EXPECT_EQ(display_line_offset(g225, 9), 2048);
  EXPECT_EQ(display_line_offset(g225, 224), 24 * 2048 + 8 * 128);
}

}  // namespace
}  // namespace emulator
