// Fakes for running the program's routines in-process: a fresh machine for each test,
// with captured console output, a scripted keyboard, a screen that records what it was
// asked to do, and an exit that throws instead of ending.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/emulated_machine.h"
#include "machine/machine.h"

namespace zirn_test {

struct ExitCalled {
  int status;
};

class CaptureOutput final : public emulator::TextOutput {
 public:
  explicit CaptureOutput(std::string* sink) : sink_(sink) {}
  void write(std::span<const std::uint8_t> bytes) override {
    sink_->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  std::string* sink_;
};

// Keys from a script; pending() counts what is left; the end of the script is Return.
// on_read runs before each key.
class ScriptedKeyboard final : public emulator::Keyboard {
 public:
  std::uint8_t read_key() override {
    ++reads;
    if (on_read) on_read();
    if (keys.empty()) return 13;
    const std::uint8_t k = keys.front();
    keys.pop_front();
    return k;
  }
  bool key_pending() override { return !keys.empty(); }

  std::deque<std::uint8_t> keys;
  std::function<void()> on_read;
  int reads = 0;
};

// What the machine asked the screen to do, in order: "show WxH" or "back in text mode".
class RecordingScreen final : public emulator::Screen {
 public:
  explicit RecordingScreen(std::vector<std::string>* log) : log_(log) {}
  void show(const picture::Frame& frame, std::string_view caption) override {
    log_->push_back("show " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                    (caption.empty() ? "" : " " + std::string(caption)));
    last = frame;
    frames.push_back(frame);
  }
  void back_in_text_mode() override { log_->push_back("back in text mode"); }
  picture::Frame last;
  std::vector<picture::Frame> frames;

 private:
  std::vector<std::string>* log_;
};

// Blocks the signals the real host masks for the CRT set-up.
inline void mask_signals(bool masked) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&set, s);
  ::sigprocmask(masked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// A fresh machine of fakes for each test, attached for the program's routines.
class MachineTest : public ::testing::Test {
 protected:
  MachineTest() {
    auto kb = std::make_unique<ScriptedKeyboard>();
    keyboard_ = kb.get();
    emulator::HostParts parts;
    parts.output = std::make_unique<CaptureOutput>(&out);
    parts.keyboard = std::move(kb);
    auto screen = std::make_unique<RecordingScreen>(&screen_log);
    screen_ = screen.get();
    parts.screen = std::move(screen);
    parts.mask_interrupts = mask_signals;
    parts.exit = [](int status) { throw ExitCalled{status}; };
    machine_ = std::make_unique<emulator::EmulatedMachine>(std::move(parts));
    machine::attach(machine_.get());
  }
  ~MachineTest() override { machine::attach(nullptr); }

  emulator::EmulatedMachine& machine() { return *machine_; }
  emulator::VideoAdapter& video() { return machine_->video(); }
  const RecordingScreen* screen() const { return screen_; }
  ScriptedKeyboard& keys(std::deque<std::uint8_t> script, std::function<void()> on_read = {}) {
    keyboard_->keys = std::move(script);
    keyboard_->on_read = std::move(on_read);
    return *keyboard_;
  }

  std::string out;
  std::vector<std::string> screen_log;

 private:
  ScriptedKeyboard* keyboard_ = nullptr;
  RecordingScreen* screen_ = nullptr;
  std::unique_ptr<emulator::EmulatedMachine> machine_;
};

}  // namespace zirn_test
