// A Windows program for the thumbnail handler's tests, run under wine: it makes the
// handler for a file as Explorer does (the class named by HKEY_CLASSES_ROOT\.pic\ShellEx
// under IThumbnailProvider's id, made through COM from the registry, CoCreateInstance), hands it
// the file as a stream (SHCreateStreamOnFileEx), asks for the thumbnail at a size and writes the
// bitmap out: "WIDTH HEIGHT\n", then its pixels as B G R A bytes, top row first.
// Usage: shell_thumbnail_probe PICTURE SIZE OUTPUT
// Status: 0 a thumbnail, written; 3 the handler refused the file (its HRESULT said);
// 4 no handler is registered or it could not be made; 5 anything else (said).
#include <windows.h>
// After windows.h, which they need.
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "windows/shell/com/ref.h"

namespace {

constexpr const wchar_t* kShellEx = L".pic\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

int fail(int status, const char* what, HRESULT hr) {
  std::printf("%s 0x%08lx\n", what, static_cast<unsigned long>(hr));
  return status;
}

// The handler's class as the file type names it, looked up as Explorer looks it up in
// HKEY_CLASSES_ROOT: Windows merges the user's classes over the machine's there, the
// user's first; wine's HKEY_CLASSES_ROOT shows the machine's alone, so the probe merges
// the two as Windows does.
HRESULT registered_class(CLSID* clsid) {
  LONG status = ERROR_FILE_NOT_FOUND;
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t text[64] = {};
    DWORD bytes = sizeof(text);
    const std::wstring key = std::wstring(L"Software\\Classes\\") + kShellEx;
    status = RegGetValueW(hive, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &bytes);
    if (status == ERROR_SUCCESS) return CLSIDFromString(text, clsid);
  }
  return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

// The bitmap's pixels, top row first, when it is a 32-bit DIB section that holds them so
// (top-down): its memory must read as GetDIBits reads it top-down.
bool write_bitmap(HBITMAP bitmap, const wchar_t* path) {
  DIBSECTION dib{};
  if (GetObjectW(bitmap, sizeof(dib), &dib) != sizeof(dib) || dib.dsBm.bmBits == nullptr ||
      dib.dsBmih.biBitCount != 32) {
    std::printf("not a 32-bit DIB section\n");
    return false;
  }
  const int width = dib.dsBm.bmWidth, height = dib.dsBm.bmHeight;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<char> rows(size);
  HDC dc = GetDC(nullptr);
  const int got =
      GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (got != height || std::memcmp(rows.data(), dib.dsBm.bmBits, size) != 0) {
    std::printf("not a top-down bitmap\n");
    return false;
  }
  std::string out = std::to_string(width) + " " + std::to_string(height) + "\n";
  out.append(rows.data(), size);
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  return std::fclose(file) == 0 && ok;
}

int probe(const wchar_t* picture, UINT size, const wchar_t* output) {
  CLSID clsid{};
  HRESULT hr = registered_class(&clsid);
  if (FAILED(hr)) return fail(4, "no handler registered", hr);
  com::Ref<IInitializeWithStream> init;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IInitializeWithStream),
                        init.put_void());
  if (FAILED(hr)) return fail(4, "the handler was not made", hr);
  com::Ref<IStream> stream;
  hr = SHCreateStreamOnFileEx(picture, STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL,
                              FALSE, nullptr, stream.put());
  if (FAILED(hr)) return fail(5, "the file did not open", hr);
  hr = init->Initialize(stream.get(), STGM_READ);
  if (FAILED(hr)) return fail(3, "refused at Initialize", hr);
  com::Ref<IThumbnailProvider> provider;
  hr = init->QueryInterface(__uuidof(IThumbnailProvider), provider.put_void());
  if (FAILED(hr)) return fail(5, "no IThumbnailProvider", hr);
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  hr = provider->GetThumbnail(size, &bitmap, &alpha);
  if (FAILED(hr)) {
    if (bitmap != nullptr) return fail(5, "a bitmap with a failure", hr);
    return fail(3, "refused", hr);
  }
  if (alpha != WTSAT_RGB) return fail(5, "alpha type not WTSAT_RGB", static_cast<HRESULT>(alpha));
  const bool written = write_bitmap(bitmap, output);
  DeleteObject(bitmap);
  return written ? 0 : fail(5, "the bitmap was not written", E_FAIL);
}

}  // namespace

int wmain(int argc, wchar_t** argv);  // the wide entry (-municode)

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::printf("usage: shell_thumbnail_probe PICTURE SIZE OUTPUT\n");
    return 5;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
  const int status = probe(argv[1], static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)), argv[3]);
  CoUninitialize();
  std::fflush(stdout);
  return status;
}
