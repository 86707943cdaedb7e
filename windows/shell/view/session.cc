// The viewer's pages and keys.
#include "windows/shell/view/session.h"

namespace view {

// Steps through a list of names by key and words the texts shown in place of a picture. press()
// alone moves the page or ends the run, and once the run has ended it refuses every key.
bool Session::press(Key key) {
  if (ended_) return false;
  switch (key) {
    case Key::ignored:
      return false;
    case Key::end:
      ended_ = true;
      return true;
    case Key::back:
      if (at_ == 0) return false;
      --at_;
      return true;
    case Key::next:
      // With three names, next at index 2 ends the run and leaves at_ on the last name.
      if (names_.empty() || at_ + 1 >= names_.size()) {
        ended_ = true;
      } else {
        ++at_;
      }
      return true;
  }
  return false;
}

int Session::status() const {
  if (names_.empty()) return 2;
  return any_failed_ ? 1 : 0;
}

std::wstring cant_open(const std::wstring& name) { return L"Cant Open " + name; }

std::wstring usage() {
  return L"Usage: zirn-view PICTURE...\n\n"
         L"Shows each raw bit-plane picture (.pic) in turn.\n"
         L"Any key shows the next, Left or Up the one before, Return ends.";
}

}  // namespace view
