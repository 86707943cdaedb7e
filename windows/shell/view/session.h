// The viewer's run over the names it was given, as zirn runs over them on the terminal:
// one page at a time, a key moves on, Return ends the run, and the exit status says
// whether every name opened. Pure: the window reads the files and tells it the keys.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace view {

// What a key does (window.cc maps the keyboard's keys to these).
enum class Key {
  next,     // any key but these: the next page; after the last one, the end
  back,     // Left or Up: the page before, if there is one
  end,      // Return, or the window closed: the end at once
  ignored,  // a modifier alone, a key held down repeating
};

class Session {
 public:
  explicit Session(std::vector<std::wstring> names) : names_(std::move(names)) {}

  // Whether there is nothing to show: the usage text, then status 2.
  [[nodiscard]] bool empty() const { return names_.empty(); }
  [[nodiscard]] const std::wstring& name() const { return names_[at_]; }
  [[nodiscard]] bool ended() const { return ended_; }
  // The page now shown could not be opened (reported once per page shown).
  void failed() { any_failed_ = true; }
  // Applies a key; whether the page changed (or the run ended).
  bool press(Key key);
  // 0: every name shown opened; 1: one could not; 2: there were none.
  [[nodiscard]] int status() const;

 private:
  std::vector<std::wstring> names_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool any_failed_ = false;
};

// The text shown for a name that cannot be opened, in zirn's words.
[[nodiscard]] std::wstring cant_open(const std::wstring& name);

// The text shown when no name is given.
[[nodiscard]] std::wstring usage();

}  // namespace view
