// Writing and taking back a COM class's registry values.
#include "windows/shell/com/registry.h"

#include <vector>

namespace com {
namespace {

HKEY root(Scope scope) { return scope == Scope::user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::wstring full(const std::wstring& key) { return L"Software\\Classes\\" + key; }

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* put() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

LONG set_string(HKEY key, const std::wstring& name, const std::wstring& data) {
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data.c_str()), bytes);
}

// The string value, or nothing when it is not there or not a string of at most 1,024.
std::wstring get_string(HKEY key, const std::wstring& name) {
  std::vector<wchar_t> data(1025, L'\0');
  DWORD type = 0;
  auto bytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(key, name.empty() ? nullptr : name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::wstring(data.data());
}

bool is_empty(HKEY parent, const std::wstring& key) {
  Key k;
  if (RegOpenKeyExW(parent, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return subkeys == 0 && values == 0;
}

// Deletes `key` and its parents below Software\Classes while each is empty.
void prune(HKEY parent, std::wstring key) {
  const std::wstring top = full(L"");
  while (key.size() > top.size() && is_empty(parent, key) &&
         RegDeleteKeyW(parent, key.c_str()) == ERROR_SUCCESS) {
    const std::size_t slash = key.rfind(L'\\');
    if (slash == std::wstring::npos) break;
    key.resize(slash);
  }
}

}  // namespace

HRESULT write_values(Scope scope, std::span<const Value> values) {
  for (const Value& v : values) {
    Key key;
    LONG status = RegCreateKeyExW(root(scope), full(v.key).c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS) status = set_string(key.get(), v.name, v.data);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
  }
  return S_OK;
}

HRESULT remove_values(Scope scope, std::span<const Value> values) {
  // Deepest last written, first taken back: a key's own subkeys go before it.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    const Value& v = *it;
    {
      Key key;
      if (RegOpenKeyExW(root(scope), full(v.key).c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
          ERROR_SUCCESS)
        continue;  // not there: nothing to take back
      // Only our own data: another handler registered since keeps its value.
      if (get_string(key.get(), v.name) == v.data)
        RegDeleteValueW(key.get(), v.name.empty() ? nullptr : v.name.c_str());
    }
    prune(root(scope), full(v.key));
  }
  return S_OK;
}

}  // namespace com
