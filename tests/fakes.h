// Fakes for running the program's routines in-process on the global machine: captured
// console output, a scripted keyboard, and an exit that throws instead of ending.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace zirn_test {

struct ExitCalled {
  int status;
};

class CaptureOutput final : public platform::ConsoleOutput {
 public:
  explicit CaptureOutput(std::string* sink) : sink_(sink) {}
  void write(std::span<const std::uint8_t> bytes) override {
    sink_->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

 private:
  std::string* sink_;
};

// Keys from a script; pending() counts what is left. on_read runs before each key.
class ScriptedKeyboard final : public platform::Keyboard {
 public:
  ScriptedKeyboard(std::deque<std::uint8_t> keys, std::function<void()> on_read)
      : keys_(std::move(keys)), on_read_(std::move(on_read)) {}
  std::uint8_t read_key() override {
    ++reads;
    if (on_read_) on_read_();
    if (keys_.empty()) return platform::kReturnKey;
    const std::uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
  }
  bool key_pending() override { return !keys_.empty(); }
  int reads = 0;

 private:
  std::deque<std::uint8_t> keys_;
  std::function<void()> on_read_;
};

// Puts fakes into the global machine for one test.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine& m = platform::machine();
    m.use_screen(nullptr);
    m.use_output(std::make_unique<CaptureOutput>(&out));
    m.use_exit([](int status) { throw ExitCalled{status}; });
    m.video().set_port_trace({});
    m.video().reset_crtc();
    m.video().port_out(platform::kVideoControlPort, platform::kConsoleVideoControl);
    keys({});
  }
  void TearDown() override {
    platform::Machine& m = platform::machine();
    m.video().set_port_trace({});
    m.use_keyboard(nullptr);
    m.use_output(nullptr);
  }
  ScriptedKeyboard& keys(std::deque<std::uint8_t> script, std::function<void()> on_read = {}) {
    auto kb = std::make_unique<ScriptedKeyboard>(std::move(script), std::move(on_read));
    ScriptedKeyboard& ref = *kb;
    platform::machine().use_keyboard(std::move(kb));
    return ref;
  }
  std::string out;
};

}  // namespace zirn_test
