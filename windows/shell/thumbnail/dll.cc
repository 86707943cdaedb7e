// zirn-thumbnail.dll, the in-process server of the thumbnail handler: the entries COM
// and regsvr32 call (exported by name, thumbnail/zirn-thumbnail.def).
// DllRegisterServer and DllUnregisterServer register the handler for the machine, as the
// installer does; DllInstall with "user" (regsvr32 /n /i:user) for the user alone, with
// "machine" or nothing for the machine; each uninstall takes back only its own values.
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <string>
#include <vector>

#include "windows/shell/com/object.h"
#include "windows/shell/com/registry.h"
#include "windows/shell/thumbnail/provider.h"

extern "C" {
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT WINAPI DllCanUnloadNow();
HRESULT WINAPI DllRegisterServer();
HRESULT WINAPI DllUnregisterServer();
HRESULT WINAPI DllInstall(BOOL install, LPCWSTR command);
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
}

namespace {

HINSTANCE this_module = nullptr;

// The DLL's own path, or empty.
std::wstring module_path() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(this_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return std::wstring(path.data(), n);
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// The values that make the handler Explorer's for .pic: the class and its server, and
// the file type's thumbnail handler (IThumbnailProvider's interface id) naming the class.
std::vector<com::Value> handler_values(const std::wstring& dll) {
  const std::wstring clsid = std::wstring(L"CLSID\\") + thumbnail::kClassIdText;
  return {
      {clsid, L"", L"zirn picture thumbnail handler"},
      {clsid + L"\\InprocServer32", L"", dll},
      {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
      {L".pic\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}", L"", thumbnail::kClassIdText},
  };
}

HRESULT install(bool on, com::Scope scope) {
  const std::wstring dll = module_path();
  if (dll.empty()) return HRESULT_FROM_WIN32(GetLastError());
  const std::vector<com::Value> values = handler_values(dll);
  const HRESULT hr = on ? com::write_values(scope, values) : com::remove_values(scope, values);
  // Explorer drops the thumbnails it keeps for the file types.
  if (SUCCEEDED(hr)) SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return hr;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    this_module = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, thumbnail::kClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  return com::factory<thumbnail::Provider>(iid, out);
}

HRESULT WINAPI DllCanUnloadNow() { return com::ModuleCount::idle() ? S_OK : S_FALSE; }

HRESULT WINAPI DllRegisterServer() { return install(true, com::Scope::machine); }

HRESULT WINAPI DllUnregisterServer() { return install(false, com::Scope::machine); }

HRESULT WINAPI DllInstall(BOOL on, LPCWSTR command) {
  const std::wstring scope = command != nullptr ? command : L"machine";
  if (scope == L"user") return install(on != FALSE, com::Scope::user);
  if (scope == L"machine") return install(on != FALSE, com::Scope::machine);
  return E_INVALIDARG;
}
