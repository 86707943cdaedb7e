// Decoding and encoding through WIC. Every image is decoded to 8-bit RGBA, unpremultiplied
// (GUID_WICPixelFormat32bppRGBA), and handed to imaging::RgbaFitter a band of rows at a time:
// the fitter turns those samples into light exactly as the Linux build's library does for a
// PNG of 8-bit samples, so such a PNG gives the same picture, byte for byte. Formats that
// hold more than 8 bits a sample, or a colour profile, reach the fitter as the system's
// codec converts them.
#include "windows/convert/wic.h"

// clang-format off
#include <windows.h>
#include <wincodec.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "imaging/place.h"
#include "picture/format.h"

namespace winconvert {

using convert::Failure;
using convert::Problem;
using convert::Result;

namespace {

// An owned COM interface, released when it goes out of scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  T* operator->() const { return p_; }
  [[nodiscard]] T* get() const { return p_; }
  // Where a call that makes one puts it: the old one released first.
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

std::string hresult_text(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string("WIC error ") + text;
}

// What a failed decoding step means for the user.
Failure damaged(HRESULT hr) { return Failure{Problem::damaged, hresult_text(hr)}; }

struct Known {
  const GUID* container;
  const char* name;
};
constexpr std::array kContainers = {
    Known{&GUID_ContainerFormatPng, "PNG"},     Known{&GUID_ContainerFormatJpeg, "JPEG"},
    Known{&GUID_ContainerFormatGif, "GIF"},     Known{&GUID_ContainerFormatTiff, "TIFF"},
    Known{&GUID_ContainerFormatBmp, "BMP"},     Known{&GUID_ContainerFormatIco, "ICO"},
    Known{&GUID_ContainerFormatWmp, "JPEG XR"}, Known{&GUID_ContainerFormatDds, "DDS"},
};

std::string container_name(const GUID& container) {
  for (const Known& k : kContainers)
    if (IsEqualGUID(*k.container, container)) return k.name;
  return "image";
}

// The EXIF orientation (1-8) as the codec's metadata has it, 1 where it has none.
int metadata_orientation(IWICBitmapFrameDecode* frame) {
  ComPtr<IWICMetadataQueryReader> reader;
  // Wine answers S_OK without a reader for some formats.
  if (FAILED(frame->GetMetadataQueryReader(reader.put())) || !reader) return 1;
  for (const wchar_t* query : {L"/app1/ifd/{ushort=274}", L"/ifd/{ushort=274}"}) {
    PROPVARIANT value;
    PropVariantInit(&value);
    int found = 0;
    if (SUCCEEDED(reader->GetMetadataByName(query, &value)) && value.vt == VT_UI2)
      found = value.uiVal;
    PropVariantClear(&value);
    if (found >= 1 && found <= 8) return found;
  }
  return 1;
}

// The orientation tag (274) of the TIFF structure in `tiff` (its header, then IFD0):
// 1-8, or 0 where it has none. Every offset is checked against the bytes.
int tiff_orientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return 0;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
  const auto u16 = [&](std::size_t at) -> unsigned {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | std::uint32_t{u16(at + 2)} << 16
                  : std::uint32_t{u16(at)} << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 0;
  const std::size_t ifd = u32(4);
  if (ifd > tiff.size() - 2) return 0;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    if (tiff.size() < 12 || at > tiff.size() - 12) return 0;
    if (u16(at) == 274 && u16(at + 2) == 3) {  // SHORT: the value in the entry itself
      const unsigned value = u16(at + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
  }
  return 0;
}

// A JPEG's EXIF orientation, from its APP1 "Exif" segment before the scan: 1-8, or 0.
int jpeg_orientation(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const unsigned marker = jpeg[at + 1];
    if (marker == 0xDA || marker == 0xD9) return 0;  // the scan, or the end: none before
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || length > jpeg.size() - at - 2) return 0;
    const std::span<const std::uint8_t> segment = jpeg.subspan(at + 4, length - 2);
    constexpr std::array<std::uint8_t, 6> kExif = {'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && segment.size() > kExif.size() &&
        std::equal(kExif.begin(), kExif.end(), segment.begin()))
      return tiff_orientation(segment.subspan(kExif.size()));
    at += 2 + length;
  }
  return 0;
}

// The EXIF orientation (1-8) of an image: read from the bytes for a JPEG and a TIFF
// (wine's codecs keep no metadata for them), else as the codec's metadata says; 1 where
// it has none.
int orientation_of(IWICBitmapFrameDecode* frame, const GUID& container,
                   std::span<const std::uint8_t> bytes) {
  int found = 0;
  if (IsEqualGUID(container, GUID_ContainerFormatJpeg)) found = jpeg_orientation(bytes);
  if (IsEqualGUID(container, GUID_ContainerFormatTiff)) found = tiff_orientation(bytes);
  if (found != 0) return found;
  return metadata_orientation(frame);
}

// The source pixel (x, y) of an upright image's pixel (ux, uy), for a stored image of
// width x height and the EXIF orientation.
std::pair<int, int> stored_pixel(int ux, int uy, int width, int height, int orientation) {
  switch (orientation) {
    case 2:
      return {width - 1 - ux, uy};
    case 3:
      return {width - 1 - ux, height - 1 - uy};
    case 4:
      return {ux, height - 1 - uy};
    case 5:
      return {uy, ux};
    case 6:
      return {uy, height - 1 - ux};
    case 7:
      return {width - 1 - uy, height - 1 - ux};
    case 8:
      return {width - 1 - uy, ux};
    default:
      return {ux, uy};
  }
}

}  // namespace

struct Images::State {
  bool com_started = false;
  ComPtr<IWICImagingFactory> factory;

  Result<ComPtr<IWICBitmapFrameDecode>> first_frame(std::span<const std::uint8_t> bytes,
                                                    GUID* container) {
    ComPtr<IWICStream> stream;
    HRESULT hr = factory->CreateStream(stream.put());
    if (FAILED(hr)) return Failure{Problem::no_library, hresult_text(hr)};
    // WIC reads the bytes in place; they outlive the decoder.
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                      static_cast<DWORD>(bytes.size()));
    if (FAILED(hr)) return Failure{Problem::too_large, std::to_string(bytes.size()) + " bytes"};
    ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          decoder.put());
    if (hr == WINCODEC_ERR_COMPONENTNOTFOUND || hr == WINCODEC_ERR_UNKNOWNIMAGEFORMAT)
      return Failure{Problem::not_image, std::to_string(bytes.size())};
    if (FAILED(hr)) return damaged(hr);
    if (container != nullptr && FAILED(decoder->GetContainerFormat(container)))
      *container = GUID_NULL;
    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.put());
    if (FAILED(hr)) return damaged(hr);
    return frame;
  }
};

Images::Images(std::unique_ptr<State> state) : state_(std::move(state)) {}

Images::~Images() {
  const bool com = state_->com_started;
  state_.reset();  // the factory released before COM ends
  if (com) ::CoUninitialize();
}

Result<std::unique_ptr<Images>> Images::start() {
  auto state = std::make_unique<State>();
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE)
    return Failure{Problem::no_library, "COM did not start: " + hresult_text(com)};
  state->com_started = SUCCEEDED(com);
  const HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(state->factory.put()));
  if (FAILED(hr)) {
    if (state->com_started) ::CoUninitialize();
    return Failure{Problem::no_library, "Windows Imaging Component: " + hresult_text(hr)};
  }
  return std::unique_ptr<Images>(new Images(std::move(state)));
}

Result<ImageHeader> Images::identify(std::span<const std::uint8_t> bytes) {
  GUID container = GUID_NULL;
  Result<ComPtr<IWICBitmapFrameDecode>> frame = state_->first_frame(bytes, &container);
  if (!frame) return frame.failure();
  UINT w = 0, h = 0;
  if (const HRESULT hr = (*frame)->GetSize(&w, &h); FAILED(hr)) return damaged(hr);
  if (w == 0 || h == 0 || w > 1U << 30 || h > 1U << 30) return Failure{Problem::damaged, "no size"};
  ImageHeader header;
  header.orientation = orientation_of(frame->get(), container, bytes);
  const bool swaps = header.orientation >= 5;
  header.width = static_cast<int>(swaps ? h : w);
  header.height = static_cast<int>(swaps ? w : h);
  header.format = container_name(container);
  return header;
}

Result<imaging::LinearImage> Images::fitted(std::span<const std::uint8_t> bytes,
                                            const ImageHeader& header, imaging::Fit fit) {
  Result<ComPtr<IWICBitmapFrameDecode>> frame = state_->first_frame(bytes, nullptr);
  if (!frame) return frame.failure();
  ComPtr<IWICFormatConverter> rgba;
  HRESULT hr = state_->factory->CreateFormatConverter(rgba.put());
  if (FAILED(hr)) return Failure{Problem::no_library, hresult_text(hr)};
  hr = rgba->Initialize(frame->get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                        nullptr, 0.0, WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return damaged(hr);
  UINT w = 0, h = 0;
  if (hr = rgba->GetSize(&w, &h); FAILED(hr)) return damaged(hr);
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  const std::size_t stride = std::size_t{w} * 4;
  constexpr int kBand = 64;  // rows decoded at a time
  std::vector<std::uint8_t> band(stride * kBand);
  if (header.orientation == 1) {
    imaging::RgbaFitter fitter(width, height, fit);
    for (int top = 0; top < height; top += kBand) {
      const int rows = std::min(kBand, height - top);
      const WICRect rect{0, top, width, rows};
      hr =
          rgba->CopyPixels(&rect, static_cast<UINT>(stride),
                           static_cast<UINT>(stride * static_cast<std::size_t>(rows)), band.data());
      if (FAILED(hr)) return damaged(hr);
      for (int r = 0; r < rows; ++r)
        fitter.add_row(std::span<const std::uint8_t>(
            band.data() + stride * static_cast<std::size_t>(r), stride));
    }
    return fitter.finish();
  }
  // Turned upright first, which needs the whole image: its pixels moved, not resampled.
  std::vector<std::uint8_t> stored(stride * h);
  hr = rgba->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(stored.size()),
                        stored.data());
  if (FAILED(hr)) return damaged(hr);
  std::vector<std::uint8_t> upright(stored.size());
  const int uw = header.width, uh = header.height;
  for (int uy = 0; uy < uh; ++uy)
    for (int ux = 0; ux < uw; ++ux) {
      const auto [x, y] = stored_pixel(ux, uy, width, height, header.orientation);
      std::copy_n(stored.begin() + static_cast<long>(stride * static_cast<std::size_t>(y) +
                                                     std::size_t{4} * static_cast<std::size_t>(x)),
                  4,
                  upright.begin() + static_cast<long>((std::size_t{static_cast<unsigned>(uy)} *
                                                           static_cast<std::size_t>(uw) +
                                                       static_cast<std::size_t>(ux)) *
                                                      4));
    }
  return imaging::fit_rgba8(upright, uw, uh, fit);
}

namespace {

struct Encoder {
  std::string_view suffix;
  const GUID* container;
};
constexpr std::array kEncoders = {
    Encoder{"bmp", &GUID_ContainerFormatBmp},   Encoder{"tif", &GUID_ContainerFormatTiff},
    Encoder{"tiff", &GUID_ContainerFormatTiff}, Encoder{"gif", &GUID_ContainerFormatGif},
    Encoder{"jpg", &GUID_ContainerFormatJpeg},  Encoder{"jpeg", &GUID_ContainerFormatJpeg},
};

const GUID* encoder_for(std::string_view suffix) {
  for (const Encoder& e : kEncoders)
    if (e.suffix == suffix) return e.container;
  return nullptr;
}

}  // namespace

bool encodes(std::string_view suffix) { return encoder_for(suffix) != nullptr; }

Result<std::string> Images::encode(const picture::Frame& frame, int scale,
                                   std::string_view suffix) {
  const GUID* container = encoder_for(suffix);
  if (container == nullptr)
    return Failure{Problem::refused, "Windows has no encoder for ." + std::string(suffix)};
  const UINT w = static_cast<UINT>(frame.width * scale),
             h = static_cast<UINT>(frame.height * scale);
  // 24-bit BGR, each picture pixel scale x scale.
  const std::size_t stride = std::size_t{w} * 3;
  std::vector<std::uint8_t> pixels(stride * h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      const picture::Rgb c =
          picture::colour_rgb(frame.at(static_cast<int>(x) / scale, static_cast<int>(y) / scale));
      std::uint8_t* p = pixels.data() + stride * y + std::size_t{x} * 3;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  IWICImagingFactory* factory = state_->factory.get();
  ComPtr<IStream> memory;
  HRESULT hr = ::CreateStreamOnHGlobal(nullptr, TRUE, memory.put());
  if (FAILED(hr)) return Failure{Problem::out_of_memory, ""};
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> out;
  ComPtr<IPropertyBag2> options;
  const auto failed = [](HRESULT why) {
    return Failure{Problem::refused, "the image could not be made: " + hresult_text(why)};
  };
  if (FAILED(hr = factory->CreateEncoder(*container, nullptr, encoder.put()))) return failed(hr);
  if (FAILED(hr = encoder->Initialize(memory.get(), WICBitmapEncoderNoCache))) return failed(hr);
  if (FAILED(hr = encoder->CreateNewFrame(out.put(), options.put()))) return failed(hr);
  if (FAILED(hr = out->Initialize(options.get()))) return failed(hr);
  if (FAILED(hr = out->SetSize(w, h))) return failed(hr);
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (FAILED(hr = out->SetPixelFormat(&format))) return failed(hr);
  if (IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    hr = out->WritePixels(h, static_cast<UINT>(stride), static_cast<UINT>(pixels.size()),
                          pixels.data());
  } else {
    // The encoder wants its own format (GIF's palette): the pixels converted to it.
    ComPtr<IWICBitmap> bitmap;
    if (FAILED(hr = factory->CreateBitmapFromMemory(
                   w, h, GUID_WICPixelFormat24bppBGR, static_cast<UINT>(stride),
                   static_cast<UINT>(pixels.size()), pixels.data(), bitmap.put())))
      return failed(hr);
    hr = out->WriteSource(bitmap.get(), nullptr);
  }
  if (FAILED(hr)) return failed(hr);
  if (FAILED(hr = out->Commit()) || FAILED(hr = encoder->Commit())) return failed(hr);
  HGLOBAL global = nullptr;
  if (FAILED(hr = ::GetHGlobalFromStream(memory.get(), &global))) return failed(hr);
  STATSTG stat{};
  if (FAILED(hr = memory->Stat(&stat, STATFLAG_NONAME))) return failed(hr);
  const auto* data = static_cast<const char*>(::GlobalLock(global));
  std::string bytes(data, static_cast<std::size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(global);
  return bytes;
}

}  // namespace winconvert
