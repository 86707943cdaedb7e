// The emulated machine: the console's reset sequence, the key entries and the moment the
// display is shown.
#include "emulator/emulated_machine.h"

#include <cstdlib>
#include <utility>

#include "emulator/render.h"

namespace emulator {

EmulatedMachine::EmulatedMachine(HostParts parts) : host_(std::move(parts)) {}

void EmulatedMachine::character_output(std::span<const std::uint8_t> bytes) {
  // The console acts on its reset sequence once the text before it is out.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool reset = after_escape_ && bytes[i] == 'z';
    after_escape_ = bytes[i] == 0x1B;
    if (!reset) continue;
    host_.output->write(bytes.subspan(start, i + 1 - start));
    start = i + 1;
    on_console_reset();
  }
  if (start < bytes.size()) host_.output->write(bytes.subspan(start));
}

void EmulatedMachine::string_output(std::string_view dollar_terminated) {
  const std::size_t end = dollar_terminated.find('$');
  const std::string_view text = dollar_terminated.substr(0, end);
  character_output(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

void EmulatedMachine::on_console_reset() {
  video_.reset_crtc();
  if (host_.screen) host_.screen->back_in_text_mode();
}

// The crux of the design: the display is sampled when the program waits for a key. A real
// monitor shows every intermediate state of the planes as it is written; a terminal can
// only be sent whole pictures, and the one worth sending is what the program leaves on
// the display for the user to look at. So the frame is rendered here, once per wait, and
// only when the display is in a picture mode and has changed since it was last shown.
void EmulatedMachine::show_before_wait() {
  if (!host_.screen || !video_.in_picture_mode()) return;
  if (shown_once_ && shown_generation_ == video_.generation()) return;
  frame_ = render_frame(video_, std::move(frame_));
  host_.screen->show(frame_, caption_);
  shown_generation_ = video_.generation();
  shown_once_ = true;
}

std::uint16_t EmulatedMachine::far_call(FarAddress entry, std::uint16_t ax) {
  if (entry == kConsoleInputEntry) {
    show_before_wait();
    return host_.keyboard->read_key();
  }
  if (entry == kConsoleStatusEntry) {
    if ((ax >> 8) != 2) return ax;
    return host_.keyboard->key_pending() ? kKeyWaitingFlag : 0;
  }
  return ax;
}

void EmulatedMachine::mask_interrupts(bool masked) {
  if (host_.mask_interrupts) host_.mask_interrupts(masked);
}

void EmulatedMachine::terminate(int status) {
  host_.output->finish();
  if (host_.screen) host_.screen->back_in_text_mode();
  host_.exit(status & 0xFF);
  std::abort();  // the host's exit must not return
}

}  // namespace emulator
