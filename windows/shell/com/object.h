// A COM object's IUnknown, once for all of the module's classes: the count of references,
// QueryInterface over the interfaces the class lists, and the module count kept while the
// object lives. And the class factory that makes such objects.
#pragma once

#include <windows.h>

#include <memory>
#include <tuple>

#include "windows/shell/com/ref.h"

namespace com {

// The derived class implements every method of `Interfaces` but IUnknown's. Made with a
// count of 1, owned by that reference; deletes itself on its last Release, as every COM
// object does.
template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  Object() { ModuleCount::add(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { ModuleCount::release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    if (IsEqualIID(iid, IID_IUnknown)) *out = static_cast<IUnknown*>(static_cast<First*>(this));
    ((*out == nullptr && IsEqualIID(iid, __uuidof(Interfaces))
          ? static_cast<void>(*out = static_cast<Interfaces*>(this))
          : static_cast<void>(0)),
     ...);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;  // the last reference: COM's own way to end an object
    return static_cast<ULONG>(left);
  }

 private:
  LONG volatile refs_ = 1;
};

// `T`'s class factory: makes a T for any caller, without aggregation.
template <typename T>
class Factory final : public Object<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const Ref<T> made(std::make_unique<T>().release());
    return made->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ModuleCount::add();
    } else {
      ModuleCount::release();
    }
    return S_OK;
  }
};

// The factory of `T` asked for as `iid`, or the reason it is not given.
template <typename T>
HRESULT factory(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  const Ref<Factory<T>> made(std::make_unique<Factory<T>>().release());
  return made->QueryInterface(iid, out);
}

}  // namespace com
