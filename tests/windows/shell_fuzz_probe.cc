// A Windows program for the thumbnail handler's tests, run under wine: it loads
// zirn-thumbnail.dll, makes handlers through its class factory and feeds them many
// streams, random, truncated, too long, another format's, and streams that fail: a read
// that fails, reads that give nothing, a byte at a time, a size that Stat gets wrong or
// cannot say, a seek that fails, a read that claims more than it was asked. Each handler
// must answer, not crash or hang, and show a thumbnail exactly when the stream held a
// whole picture of no other format, of the size asked.
// Usage: shell_fuzz_probe DLL SEED CASES. Prints "cases N shown S refused R".
// Status: 0 every case as it should be; 1 a case was not (said); 2 the DLL did not load.
#include <windows.h>
// After windows.h, which they need.
#include <propsys.h>
#include <thumbcache.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "picture/format.h"
#include "picture/signature.h"
#include "windows/shell/com/object.h"
#include "windows/shell/com/ref.h"

namespace {

// How a stream misbehaves.
struct Faults {
  std::size_t fail_at = SIZE_MAX;   // Read fails once this many bytes are read
  std::size_t empty_at = SIZE_MAX;  // Read gives nothing (S_OK) from here on
  ULONG chunk = ULONG_MAX;          // Read gives at most this many bytes at a time
  bool stat_fails = false;
  bool stat_lies = false;  // Stat says a picture's size whatever it holds
  bool seek_fails = false;
  bool overclaims = false;  // Read says it gave more than it was asked for
};

// A stream over bytes in memory that misbehaves as told.
class FaultyStream final : public com::Object<IStream> {
 public:
  FaultyStream(std::vector<std::uint8_t> bytes, Faults faults)
      : bytes_(std::move(bytes)), faults_(faults) {}

  HRESULT STDMETHODCALLTYPE Read(void* to, ULONG asked, ULONG* read) override {
    ULONG given = 0;
    if (pos_ >= faults_.fail_at) return STG_E_READFAULT;
    if (pos_ < faults_.empty_at && pos_ < bytes_.size()) {
      std::size_t n = std::min<std::size_t>({asked, faults_.chunk, bytes_.size() - pos_,
                                             faults_.fail_at - pos_, faults_.empty_at - pos_});
      std::memcpy(to, bytes_.data() + pos_, n);
      pos_ += n;
      given = static_cast<ULONG>(n);
    }
    if (read != nullptr) *read = faults_.overclaims && given > 0 ? given + 4096 : given;
    return given < asked ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* to) override {
    if (faults_.seek_fails) return STG_E_INVALIDFUNCTION;
    long long base = origin == STREAM_SEEK_SET   ? 0
                     : origin == STREAM_SEEK_CUR ? static_cast<long long>(pos_)
                                                 : static_cast<long long>(bytes_.size());
    const long long at = base + move.QuadPart;
    if (at < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::size_t>(at);
    if (to != nullptr) to->QuadPart = pos_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (faults_.stat_fails) return E_NOTIMPL;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = faults_.stat_lies ? picture::kPictureBytes : bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<std::uint8_t> bytes_;
  Faults faults_;
  std::size_t pos_ = 0;
};

using Rng = std::mt19937_64;

std::size_t pick(Rng& rng, std::size_t low, std::size_t high) {
  return std::uniform_int_distribution<std::size_t>(low, high)(rng);
}

// Bytes as a file named .pic might hold them.
std::vector<std::uint8_t> make_bytes(Rng& rng) {
  constexpr std::size_t kPicture = picture::kPictureBytes;
  static constexpr std::array<std::string_view, 6> kSignatures = {
      "\x89PNG\r\n\x1a\n", "\x53\x80\xF6\x34", "GIF89a", "<svg ", "\xFF\xD8\xFF", "II*\0"};
  std::size_t size = kPicture;
  switch (pick(rng, 0, 5)) {
    case 0:
      size = pick(rng, 0, 3 * kPicture);
      break;  // any size
    case 1:
      size = kPicture - pick(rng, 1, kPicture);
      break;  // truncated
    case 2:
      size = kPicture + pick(rng, 1, 64);
      break;  // a little too long
    case 3:
      size = pick(rng, 0, 300);
      break;  // tiny
    default:
      break;  // exactly a picture
  }
  std::vector<std::uint8_t> bytes(size);
  const int style = static_cast<int>(pick(rng, 0, 3));
  for (std::uint8_t& b : bytes)
    b = style == 0 ? 0 : style == 1 ? 0xFF : static_cast<std::uint8_t>(rng());
  if (pick(rng, 0, 3) == 0) {
    const std::string_view s = kSignatures[pick(rng, 0, kSignatures.size() - 1)];
    std::copy_n(s.begin(), std::min(s.size(), bytes.size()), bytes.begin());
  }
  return bytes;
}

Faults make_faults(Rng& rng, std::size_t size) {
  Faults f;
  if (pick(rng, 0, 1) == 0) return f;  // half the streams behave
  switch (pick(rng, 0, 6)) {
    case 0:
      f.fail_at = pick(rng, 0, size);
      break;
    case 1:
      f.empty_at = pick(rng, 0, size);
      break;
    case 2:
      f.chunk = static_cast<ULONG>(pick(rng, 1, 9000));
      break;
    case 3:
      f.stat_fails = true;
      break;
    case 4:
      f.stat_lies = true;
      break;
    case 5:
      f.seek_fails = true;
      break;
    default:
      f.overclaims = true;
      f.chunk = static_cast<ULONG>(pick(rng, 1, 5000));
      break;
  }
  return f;
}

UINT make_size(Rng& rng) {
  static constexpr std::array<UINT, 10> kSizes = {0,   1,   16,   96,         256,
                                                  479, 512, 1024, 0x7FFFFFFF, 0xFFFFFFFF};
  return pick(rng, 0, 2) == 0 ? static_cast<UINT>(pick(rng, 1, 2048))
                              : kSizes[pick(rng, 0, kSizes.size() - 1)];
}

enum class Outcome { show, refuse, either };

// What a handler must do with this stream: show a whole picture of no other format, read
// whole, when there is a size to show it at; refuse anything else. A stream that says it
// gave more than it did may get either: what the handler saw is not what it holds.
Outcome expected(const std::vector<std::uint8_t>& bytes, const Faults& f, UINT size) {
  const std::size_t kPicture = picture::kPictureBytes;
  if (bytes.size() < kPicture || f.stat_fails || size == 0) return Outcome::refuse;
  if (bytes.size() != kPicture && !f.stat_lies) return Outcome::refuse;
  if (f.fail_at < kPicture || f.empty_at < kPicture) return Outcome::refuse;
  if (f.overclaims) return Outcome::either;
  return picture::is_other_image(std::span(bytes).first(picture::kSignatureBytes)) ? Outcome::refuse
                                                                                   : Outcome::show;
}

// The thumbnail's size for `size`: within size x size, the aspect kept, never enlarged.
SIZE thumbnail_size(UINT size) {
  if (size >= 512) return {512, 480};
  return {static_cast<LONG>(size), std::max<LONG>(1, static_cast<LONG>((size * 480 + 256) / 512))};
}

}  // namespace

int wmain(int argc, wchar_t** argv);  // the wide entry (-municode)

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HMODULE dll = LoadLibraryW(argv[1]);
  if (dll == nullptr) return 2;
  using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  const auto get_class_object = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  if (get_class_object == nullptr) return 2;
  static constexpr CLSID kClassId = {
      0xd2dac02b, 0x04a4, 0x4723, {0x9c, 0x52, 0xc6, 0xda, 0x8a, 0x7d, 0xe7, 0x1c}};
  com::Ref<IClassFactory> factory;
  if (FAILED(get_class_object(kClassId, IID_IClassFactory, factory.put_void()))) return 2;

  Rng rng(std::wcstoull(argv[2], nullptr, 10));
  const long cases = std::wcstol(argv[3], nullptr, 10);
  long shown = 0, refused = 0;
  for (long i = 0; i < cases; ++i) {
    std::vector<std::uint8_t> bytes = make_bytes(rng);
    const Faults faults = make_faults(rng, bytes.size());
    const UINT size = make_size(rng);
    const Outcome outcome = expected(bytes, faults, size);
    com::Ref<IInitializeWithStream> init;
    if (FAILED(
            factory->CreateInstance(nullptr, __uuidof(IInitializeWithStream), init.put_void()))) {
      std::printf("case %ld: no handler made\n", i);
      return 1;
    }
    const com::Ref<IStream> stream(
        std::make_unique<FaultyStream>(std::move(bytes), faults).release());
    com::Ref<IThumbnailProvider> provider;
    init->QueryInterface(__uuidof(IThumbnailProvider), provider.put_void());
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    HRESULT hr = init->Initialize(stream.get(), STGM_READ);
    if (SUCCEEDED(hr)) hr = provider->GetThumbnail(size, &bitmap, &alpha);
    const bool wrong =
        outcome == Outcome::show ? FAILED(hr) : outcome == Outcome::refuse && SUCCEEDED(hr);
    if (wrong || SUCCEEDED(hr) != (bitmap != nullptr)) {
      std::printf("case %ld: 0x%08lx, bitmap %s, should %s\n", i, static_cast<unsigned long>(hr),
                  bitmap != nullptr ? "made" : "none",
                  outcome == Outcome::show ? "show" : "refuse");
      return 1;
    }
    if (bitmap != nullptr) {
      BITMAP b{};
      GetObjectW(bitmap, sizeof(b), &b);
      const SIZE want = thumbnail_size(size);
      DeleteObject(bitmap);
      if (b.bmWidth != want.cx || b.bmHeight != want.cy || alpha != WTSAT_RGB) {
        std::printf("case %ld: %ldx%ld at %u\n", i, static_cast<long>(b.bmWidth),
                    static_cast<long>(b.bmHeight), size);
        return 1;
      }
      ++shown;
    } else {
      ++refused;
    }
  }
  std::printf("cases %ld shown %ld refused %ld\n", cases, shown, refused);
  std::fflush(stdout);
  return 0;
}
