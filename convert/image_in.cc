// Loading through libvips's C interface: load, orient, import the profile to sRGB, and
// copy out as 16-bit sRGB with the coverage apart. The rest is ours, in linear light:
// over black, resampled (the library's own resampling of floats is several times slower
// than its 8-bit paths, and those work on gamma-encoded values), centred.
#include "convert/image_in.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "convert/resample.h"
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

// Linear light of each 16-bit sRGB value.
const std::vector<float>& linear_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (std::size_t v = 0; v < t.size(); ++v) {
      const double e = static_cast<double>(v) / 65535.0;
      t[v] = static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

// The alpha value of full coverage, by the library's conventions for each sample format.
double full_coverage(const VipsImage* image) {
  switch (image->BandFmt) {
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
      return 65535.0;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      return image->Type == VIPS_INTERPRETATION_scRGB ? 1.0 : 255.0;
    default:
      return 255.0;
  }
}

}  // namespace

ImageLibrary::ImageLibrary(const char* argv0, int jobs) {
  ready_ = vips_init(argv0) == 0;
  if (!ready_) return;
  // The library's warnings (a damaged tile, say) would break into the converter's own
  // lines; what matters of them comes back as the error of the input concerned.
  g_log_set_handler(
      "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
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
  const Image file(vips_image_new_from_buffer(data, bytes.size(), "", "fail_on",
                                              VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (!file) return failed(take_error());
  Image image = made([&](VipsImage** out) { return vips_autorot(file.get(), out, nullptr); });
  if (!image) return failed(take_error());
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0) {
    image = made([&](VipsImage** out) {
      return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "depth", 16, nullptr);
    });
    if (!image) return failed(take_error());
  }

  // Colour and coverage apart: the colour as 16-bit sRGB, the coverage as 0-1.
  Image coverage;
  if (vips_image_hasalpha(image.get())) {
    const int last = image->Bands - 1;
    const double full = full_coverage(image.get());
    Image alpha =
        made([&](VipsImage** out) { return vips_extract_band(image.get(), out, last, nullptr); });
    if (!alpha) return failed(take_error());
    coverage = made(
        [&](VipsImage** out) { return vips_linear1(alpha.get(), out, 1.0 / full, 0.0, nullptr); });
    if (!coverage) return failed(take_error());
    image = made([&](VipsImage** out) {
      return vips_extract_band(image.get(), out, 0, "n", last, nullptr);
    });
    if (!image) return failed(take_error());
  }
  image = made([&](VipsImage** out) {
    return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_RGB16, nullptr);
  });
  if (!image) return failed(take_error());
  if (image->Bands > 3) {
    image = made(
        [&](VipsImage** out) { return vips_extract_band(image.get(), out, 0, "n", 3, nullptr); });
    if (!image) return failed(take_error());
  }
  image = made([&](VipsImage** out) { return vips_cast_ushort(image.get(), out, nullptr); });
  if (!image) return failed(take_error());

  const int w = image->Xsize, h = image->Ysize;
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::size_t size = 0;
  const std::unique_ptr<void, GFree> colour(vips_image_write_to_memory(image.get(), &size));
  if (!colour || image->Bands != 3 || size < pixels * 3 * sizeof(std::uint16_t))
    return failed(take_error());
  std::unique_ptr<void, GFree> cover;
  if (coverage) {
    Image floats =
        made([&](VipsImage** out) { return vips_cast_float(coverage.get(), out, nullptr); });
    if (!floats) return failed(take_error());
    cover.reset(vips_image_write_to_memory(floats.get(), &size));
    if (!cover || size < pixels * sizeof(float)) return failed(take_error());
  }

  // To linear light, over black: the light times the coverage. Resampling this product
  // (premultiplied colour) is also what keeps clear pixels' colours from bleeding in.
  const std::vector<float>& linear = linear_table();
  LinearImage source;
  source.width = w;
  source.height = h;
  source.rgb.resize(pixels * 3);
  const auto* samples = static_cast<const std::uint16_t*>(colour.get());
  const auto* alpha = static_cast<const float*>(cover.get());
  for (std::size_t i = 0; i < pixels; ++i) {
    const float a = alpha != nullptr ? std::clamp(alpha[i], 0.0f, 1.0f) : 1.0f;
    for (std::size_t c = 0; c < 3; ++c) source.rgb[i * 3 + c] = linear[samples[i * 3 + c]] * a;
  }

  // Not the picture's size: resampled with a Lanczos filter in linear light. Already the
  // size: untouched, so an image in the eight colours comes through exactly.
  LinearImage sized;
  if (w == kWidth && h == kHeight) {
    sized = std::move(source);
  } else {
    const double sx = static_cast<double>(kWidth) / w, sy = static_cast<double>(kHeight) / h;
    const double scale = fit == Fit::cover ? std::max(sx, sy) : std::min(sx, sy);
    const int tw =
        fit == Fit::stretch ? kWidth : std::max(1, static_cast<int>(std::lround(w * scale)));
    const int th =
        fit == Fit::stretch ? kHeight : std::max(1, static_cast<int>(std::lround(h * scale)));
    sized = resample(source, tw, th);
  }

  // Centred: contain leaves black bands, cover's overflow is cut off evenly.
  const int rw = sized.width, rh = sized.height;
  const float* px = sized.rgb.data();
  LinearImage fitted;
  fitted.width = kWidth;
  fitted.height = kHeight;
  fitted.rgb.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 0.0f);
  const int left = (kWidth - rw) / 2, top = (kHeight - rh) / 2;
  for (int y = std::max(0, -top); y < rh && top + y < kHeight; ++y) {
    const int x0 = std::max(0, -left), x1 = std::min(rw, kWidth - left);
    if (x1 <= x0) continue;
    std::memcpy(
        fitted.rgb.data() +
            (static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left + x0)) * 3,
        px + (static_cast<std::size_t>(y) * static_cast<std::size_t>(rw) +
              static_cast<std::size_t>(x0)) *
                 3,
        static_cast<std::size_t>(x1 - x0) * 3 * sizeof(float));
  }
  LoadedImage r;
  r.image = std::move(fitted);
  return r;
}

}  // namespace convert
