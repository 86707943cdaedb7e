// The viewer's main loop, display sequence and plane loader.
#include "viewer/viewer.h"

#include <cstring>
#include <optional>
#include <span>

namespace viewer {
namespace {

using machine::FarAddress;
using machine::KeyCode;

constexpr int IMAGE_ROWS = 480;
constexpr int ROW_BYTES = 64;
constexpr int LINE_PITCH = 128;
constexpr int ROW_OFFSET = 8;
constexpr unsigned SETTLE_LOOPS = 32000;
constexpr KeyCode QUIT_KEY = 13;

struct CrtcSetting {
  std::uint8_t crtc_register;
  std::uint8_t value;
};

// The 480-line mode: 30 character rows of 16 interlaced scan lines.
constexpr CrtcSetting CRTC_SETUP[] = {
    {0, 0x6F},   // horizontal total
    {2, 0x58},   // horizontal sync position
    {4, 0x1F},   // vertical total
    {5, 0x06},   // vertical total adjust
    {6, 0x1E},   // vertical displayed (character rows)
    {7, 0x1E},   // vertical sync position
    {8, 0x03},   // interlace mode: sync and video
    {9, 0x0E},   // maximum scan line address
    {10, 0x4D},  // cursor start
    {11, 0x0F},  // cursor end
};

std::optional<machine::Stream> current_file;
std::uint16_t saved_control;
std::uint16_t load_control;
std::uint8_t row_buffer[ROW_BYTES];
const std::uint8_t zero_row[LINE_PITCH] = {};
// Whether a name of this run could not be opened (the run's status then is 1).
bool open_failed;

void settle() {
  // volatile keeps the compiler from removing the empty loop.
  volatile unsigned i = 0;
  while (i < SETTLE_LOOPS) i = i + 1;
}

}  // namespace

void load_plane(machine::PlaneWindow window, machine::Stream& file) {
  for (int r = 0; r < IMAGE_ROWS; ++r) {
    const std::optional<std::size_t> got = machine::read_stream(file, row_buffer);
    if (!got) {
      machine::put_text("\x1bz");
      machine::put_text("File read error\n");
      machine::exit_program(1);
    }
    // A short file: what it lacks counts as zero.
    std::memset(row_buffer + *got, 0, ROW_BYTES - *got);
    machine::far_copy(ROW_BYTES, row_buffer,
                      FarAddress{window, static_cast<std::uint16_t>(ROW_OFFSET + LINE_PITCH * r)});
  }
}

KeyCode show_image(machine::Stream& file) {
  saved_control = machine::port_in(machine::VIDEO_CONTROL_PORT);
  machine::port_out(0x08, machine::VIDEO_CONTROL_PORT);
  for (int n = 0; n < IMAGE_ROWS; ++n) {
    machine::far_copy(
        LINE_PITCH, zero_row,
        FarAddress{machine::PLANE_WINDOW_1, static_cast<std::uint16_t>(LINE_PITCH * n)});
  }
  load_control = (saved_control & 0x7F) | 0x70;
  machine::port_out(load_control, machine::VIDEO_CONTROL_PORT);

  machine::interrupts_off();
  for (const CrtcSetting& s : CRTC_SETUP) machine::crtc_write(s.crtc_register, s.value);
  machine::interrupts_on();

  load_plane(machine::PLANE_WINDOW_0, file);
  load_plane(machine::PLANE_WINDOW_1, file);
  load_plane(machine::PLANE_WINDOW_2, file);

  machine::port_out(saved_control, machine::VIDEO_CONTROL_PORT);
  machine::close_stream(file);

  const KeyCode key = machine::read_key();
  machine::put_text("\x1bz");
  settle();
  while (machine::key_pending() != 0) machine::read_key();
  return key;
}

int main(int argc, const char* const* argv) {
  open_failed = false;
  if (argc == 1) {
    machine::put_text("Usage: zirn file1 file2 ....\n");
    machine::put_text("\tdisplays a bitmap image of 1 or more files\n");
    machine::put_text("\thit space bar for next file or CR to quit\n");
    machine::exit_program(2);
  }
  for (int i = 1; i < argc; ++i) {
    current_file = machine::open_stream(argv[i]);
    if (!current_file) {
      machine::put_text("Cant Open ");
      machine::put_text(argv[i]);
      machine::put_text("\n");
      open_failed = true;
      continue;
    }
    const KeyCode key = show_image(*current_file);
    current_file.reset();
    if (key == QUIT_KEY) machine::exit_program(open_failed ? 1 : 0);
  }
  return open_failed ? 1 : 0;
}

}  // namespace viewer
