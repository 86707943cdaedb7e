// COM's own small parts, shared by the handler and the tests' probes: a reference that
// releases what it holds, and the count of the module's live objects and locks that
// DllCanUnloadNow answers from.
#pragma once

#include <windows.h>

#include <utility>

namespace com {

// One counted reference to a COM object, released when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds (as a creating call returns one).
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  [[nodiscard]] T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Where a creating call writes the reference it returns (what was held is released).
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

// The module's live objects and server locks: while any is there, the DLL stays loaded.
class ModuleCount {
 public:
  static void add() { InterlockedIncrement(&count_); }
  static void release() { InterlockedDecrement(&count_); }
  [[nodiscard]] static bool idle() { return count_ == 0; }

 private:
  static inline LONG volatile count_ = 0;
};

}  // namespace com
