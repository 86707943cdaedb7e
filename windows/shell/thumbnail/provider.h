// The thumbnail handler Explorer makes for a .pic file: it hands the file over as a
// stream (IInitializeWithStream) and asks for a bitmap of a size (IThumbnailProvider).
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <propsys.h>
#include <thumbcache.h>

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "windows/shell/com/object.h"
#include "windows/shell/com/ref.h"

namespace thumbnail {

// The handler's class, {d2dac02b-04a4-4723-9c52-c6da8a7de71c}, as the installer and
// DllRegisterServer register it.
inline constexpr CLSID kClassId = {
    0xd2dac02b, 0x04a4, 0x4723, {0x9c, 0x52, 0xc6, 0xda, 0x8a, 0x7d, 0xe7, 0x1c}};
inline constexpr const wchar_t* kClassIdText = L"{d2dac02b-04a4-4723-9c52-c6da8a7de71c}";

// What a file that is no picture gets: Explorer then shows it as its own handler does, or
// with its type's icon.
inline constexpr HRESULT kNotAPicture = HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);

// The bytes of a picture from a stream: the stream must say (Stat) it holds exactly a
// picture, 92,160 bytes, and no more than that is ever read; a read that fails or ends
// early fails this. Reads stop when the stream gives nothing, so no stream holds it in a
// loop.
[[nodiscard]] base::Result<std::vector<std::uint8_t>, HRESULT> read_picture(IStream& stream);

class Provider final : public com::Object<IInitializeWithStream, IThumbnailProvider> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) override;
  HRESULT STDMETHODCALLTYPE GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

 private:
  com::Ref<IStream> stream_;
};

}  // namespace thumbnail
