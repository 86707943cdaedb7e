// The thumbnail handler: the stream's picture, drawn as the Linux thumbnailer draws it,
// into a bitmap Explorer takes over.
#include "windows/shell/thumbnail/provider.h"

#include <algorithm>
#include <cstring>

#include "picture/format.h"
#include "windows/shell/draw/pixels.h"

namespace thumbnail {
namespace {

// A top-down 32-bit DIB section holding `pixels`, or null.
HBITMAP bitmap_of(const draw::Pixels& pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = pixels.width;
  info.bmiHeader.biHeight = -pixels.height;  // negative: the top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    return nullptr;
  }
  std::memcpy(bits, pixels.bgra.data(), pixels.bgra.size());
  GdiFlush();
  return bitmap;
}

}  // namespace

base::Result<std::vector<std::uint8_t>, HRESULT> read_picture(IStream& stream) {
  STATSTG stat{};
  const HRESULT said = stream.Stat(&stat, STATFLAG_NONAME);
  if (FAILED(said)) return said;
  if (stat.cbSize.QuadPart != picture::kPictureBytes) return kNotAPicture;
  // From the start, whoever read before (a second GetThumbnail); a stream that cannot
  // seek is read from where it is.
  (void)stream.Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  std::vector<std::uint8_t> bytes(picture::kPictureBytes);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const auto asked = static_cast<ULONG>(bytes.size() - got);
    ULONG read = 0;
    const HRESULT hr = stream.Read(bytes.data() + got, asked, &read);
    if (FAILED(hr)) return hr;
    if (read == 0) break;          // the end, whatever the stream said of its size
    got += std::min(read, asked);  // a stream that claims more than it was asked is not believed
  }
  if (got < bytes.size()) return kNotAPicture;
  return bytes;
}

HRESULT Provider::Initialize(IStream* stream, DWORD /*mode*/) {
  if (stream == nullptr) return E_INVALIDARG;
  if (stream_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  stream->AddRef();
  stream_ = com::Ref<IStream>(stream);
  return S_OK;
}

HRESULT Provider::GetThumbnail(UINT size, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
  if (bitmap == nullptr || alpha == nullptr) return E_POINTER;
  *bitmap = nullptr;
  *alpha = WTSAT_UNKNOWN;
  if (!stream_) return E_UNEXPECTED;
  if (size == 0) return E_INVALIDARG;
  const auto bytes = read_picture(*stream_.get());
  if (!bytes) return bytes.failure();
  // Every size from 512 up gets the whole picture, so no size asked is too large.
  const auto pixels = draw::thumbnail(*bytes, static_cast<int>(std::min(size, 4096U)));
  if (!pixels) return kNotAPicture;
  *bitmap = bitmap_of(*pixels);
  if (*bitmap == nullptr) return E_OUTOFMEMORY;
  *alpha = WTSAT_RGB;
  return S_OK;
}

}  // namespace thumbnail
