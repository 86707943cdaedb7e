// Loading and fitting through libvips's C interface. The library reads lazily and in
// threads of its own; each image here is one short pipeline: load (or shrink on load),
// orient, convert to sRGB, resample, then copy out as 8-bit sRGB for the eye's side of
// the work, which happens here in linear light.
#include "convert/image_in.h"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "picture/format.h"

namespace convert {
namespace {

struct Unref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The library's error text, shared by all threads, taken and cleared in one step.
std::string take_error() {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const std::unique_ptr<char, GFree> text(vips_error_buffer_copy());
  std::string line = text ? std::string(text.get()) : std::string();
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

LoadedImage failed(const std::string& detail) {
  LoadedImage r;
  std::string lower = detail;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool truncated = lower.find("truncat") != std::string::npos ||
                         lower.find("premature end") != std::string::npos ||
                         lower.find("out of data") != std::string::npos;
  r.error = truncated ? "truncated image" : "not an image zirn-convert can read";
  if (!detail.empty()) r.error += " (" + detail + ")";
  return r;
}

// What an operation made from `op(&out)`, owned; nothing when it failed.
template <typename Operation>
Image made(Operation op) {
  VipsImage* out = nullptr;
  if (op(&out) != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return Image(out);
}

}  // namespace

ImageLibrary::ImageLibrary(const char* argv0, int jobs) {
  ready_ = vips_init(argv0) == 0;
  if (!ready_) return;
  // Every image is read once: nothing to gain from the operation cache.
  vips_cache_set_max(0);
  // Images converted side by side each get one thread; one image gets them all.
  if (jobs > 1) vips_concurrency_set(1);
}

ImageLibrary::~ImageLibrary() {
  if (ready_) vips_shutdown();
}

// A BMP: "BM", then a DIB header of one of the sizes the format has had.
bool is_bmp(std::span<const std::uint8_t> b) {
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t dib =
      b[14] | (b[15] << 8) | (b[16] << 16) | (static_cast<std::uint32_t>(b[17]) << 24);
  for (std::uint32_t size : {12U, 40U, 52U, 56U, 64U, 108U, 124U})
    if (dib == size) return true;
  return false;
}

bool is_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (loader == nullptr) {
    (void)take_error();
    return false;
  }
  // ImageMagick's own guess takes formats without any signature (TGA, for one) for any
  // bytes at all, raw pictures included: through it only signatures we know count.
  if (std::string_view(loader).find("Magick") != std::string_view::npos) return is_bmp(bytes);
  return true;
}

LoadedImage load_fitted(std::span<const std::uint8_t> bytes, Fit fit) {
  using picture::kHeight;
  using picture::kWidth;
  // The library reads the caller's bytes where they are; they outlive every image here.
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const Image source(vips_image_new_from_buffer(data, bytes.size(), "", "fail_on",
                                                VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!source) return failed(take_error());
  Image upright = made([&](VipsImage** out) { return vips_autorot(source.get(), out, nullptr); });
  if (!upright) return failed(take_error());

  Image fitted;
  if (upright->Xsize == kWidth && upright->Ysize == kHeight) {
    // Already the picture's size: no resampling, so an image in the eight colours comes
    // through exactly.
    if (vips_image_get_typeof(upright.get(), VIPS_META_ICC_NAME) != 0) {
      fitted = made([&](VipsImage** out) {
        return vips_icc_transform(upright.get(), out, "srgb", "embedded", TRUE, nullptr);
      });
      if (!fitted) return failed(take_error());
    } else {
      fitted = std::move(upright);
    }
  } else {
    const VipsSize size = fit == Fit::stretch ? VIPS_SIZE_FORCE : VIPS_SIZE_BOTH;
    const VipsInteresting crop =
        fit == Fit::cover ? VIPS_INTERESTING_CENTRE : VIPS_INTERESTING_NONE;
    fitted = made([&](VipsImage** out) {
      return vips_thumbnail_buffer(data, bytes.size(), out, kWidth, "height", kHeight, "size", size,
                                   "crop", crop, "linear", TRUE, "fail_on", VIPS_FAIL_ON_TRUNCATED,
                                   nullptr);
    });
    if (!fitted) return failed(take_error());
  }

  // 8-bit sRGB, with or without alpha.
  Image srgb = made([&](VipsImage** out) {
    return vips_colourspace(fitted.get(), out, VIPS_INTERPRETATION_sRGB, nullptr);
  });
  if (!srgb) return failed(take_error());
  Image bytes8 = made([&](VipsImage** out) { return vips_cast_uchar(srgb.get(), out, nullptr); });
  if (!bytes8) return failed(take_error());
  const int w = bytes8->Xsize, h = bytes8->Ysize, bands = bytes8->Bands;
  std::size_t size = 0;
  const std::unique_ptr<void, GFree> memory(vips_image_write_to_memory(bytes8.get(), &size));
  if (!memory || bands < 1 ||
      size < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                 static_cast<std::size_t>(bands))
    return failed(take_error());
  const auto* px = static_cast<const std::uint8_t*>(memory.get());

  // Centred on black (contain leaves a border; the others fill the picture).
  LinearImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.rgb.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 0.0f);
  const bool alpha = bands == 2 || bands >= 4;
  const bool grey = bands < 3;
  const int left = (kWidth - w) / 2, top = (kHeight - h) / 2;
  for (int y = std::max(0, -top); y < h && top + y < kHeight; ++y) {
    for (int x = std::max(0, -left); x < w && left + x < kWidth; ++x) {
      const std::uint8_t* p = px + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                    static_cast<std::size_t>(x)) *
                                       static_cast<std::size_t>(bands);
      // Over black, in linear light: the colour's light times its coverage.
      const float coverage = alpha ? p[grey ? 1 : 3] / 255.0f : 1.0f;
      float* o =
          image.rgb.data() +
          (static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left + x)) * 3;
      for (int c = 0; c < 3; ++c) o[c] = srgb_to_linear(p[grey ? 0 : c]) * coverage;
    }
  }
  LoadedImage r;
  r.image = std::move(image);
  return r;
}

}  // namespace convert
