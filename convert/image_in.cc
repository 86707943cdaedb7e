// Loading through libvips's C interface, in named steps: find the loader and read the
// header; open the pixels, shrunk on load where the loader can; import the profile and
// bring colour and coverage to 16 bits; then stream the rows in strips, as linear light
// over black, through a coarse box shrink. The rest works on that small image: turned
// upright, resampled with our Lanczos (the library's own resampling of floats is several
// times slower than its 8-bit paths, and those work on gamma-encoded values), centred.
#include "convert/image_in.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "convert/box_shrink.h"
#include "convert/fit.h"
#include "convert/input.h"
#include "convert/orient.h"
#include "convert/resample.h"
#include "picture/format.h"
#include "picture/signature.h"

namespace convert {
namespace {

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;
using Region = std::unique_ptr<VipsRegion, Unref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The last warning the library gave in this thread: some loaders fail with nothing in
// the error text but what they warned of (a PNG chunk's CRC error, say).
thread_local std::string last_warning;

// The library's error text, shared by all threads, taken and cleared in one step (or
// else this thread's last warning): its first line, without the name of the part of
// the library that said it.
std::string take_error() {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const std::unique_ptr<char, GFree> text(vips_error_buffer_copy());
  std::string warning = std::exchange(last_warning, {});
  std::string line = text && *text ? std::string(text.get()) : std::move(warning);
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  if (const std::size_t colon = line.find(": ");
      colon != std::string::npos && line.find(' ') > colon)
    line.erase(0, colon + 2);
  return line;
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

// The name the library reads a file descriptor by: the descriptor's own, so that the
// file is the one opened, whatever its name has become.
std::string path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An input as the library reads it, through a source of our own that sees every read,
// so that a decode that fails after the reads reached the input's end is known to be
// truncated, not damaged.
class WatchedSource {
 public:
  explicit WatchedSource(const ImageSource& input) : input_(input) {
    if (input.fd >= 0) {
      struct stat info {};
      size_ = ::fstat(input.fd, &info) == 0 ? static_cast<gint64>(info.st_size) : 0;
    } else {
      size_ = static_cast<gint64>(input.bytes.size());
    }
    source_.reset(vips_source_custom_new());
    g_signal_connect(source_.get(), "read", G_CALLBACK(&WatchedSource::on_read), this);
    g_signal_connect(source_.get(), "seek", G_CALLBACK(&WatchedSource::on_seek), this);
  }
  WatchedSource(const WatchedSource&) = delete;
  WatchedSource& operator=(const WatchedSource&) = delete;
  [[nodiscard]] VipsSource* get() const { return VIPS_SOURCE(source_.get()); }
  [[nodiscard]] bool reached_end() const { return reached_end_; }

 private:
  static gint64 on_read(VipsSourceCustom*, void* buffer, gint64 length, WatchedSource* self) {
    return self->read(buffer, length);
  }
  static gint64 on_seek(VipsSourceCustom*, gint64 offset, int whence, WatchedSource* self) {
    const gint64 to = whence == SEEK_SET   ? offset
                      : whence == SEEK_CUR ? self->position_ + offset
                                           : self->size_ + offset;
    if (to < 0) return -1;
    // Looking past the end (for a part the input should hold but does not) is as good a
    // sign of truncation as a read that finds nothing more.
    if (to > self->size_) self->reached_end_ = true;
    self->position_ = to;
    return to;
  }
  gint64 read(void* buffer, gint64 length) {
    gint64 n = 0;
    if (input_.fd >= 0) {
      ssize_t got = 0;
      do {
        got = ::pread(input_.fd, buffer, static_cast<std::size_t>(length), position_);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return -1;
      n = got;
    } else if (position_ < size_) {
      n = std::min(length, size_ - position_);
      std::memcpy(buffer, input_.bytes.data() + position_, static_cast<std::size_t>(n));
    }
    if (n == 0 && length > 0) reached_end_ = true;
    position_ += n;
    return n;
  }

  ImageSource input_;
  gint64 size_ = 0, position_ = 0;
  bool reached_end_ = false;
  std::unique_ptr<VipsSourceCustom, Unref> source_;
};

// The loader's short name ("jpegload_source", "magickload"), or empty when none claims
// the content. The formats only ImageMagick reads (through libvips's module for it) have
// no loader from a source: they are read by the descriptor's name or from memory.
std::string find_loader(const ImageSource& source) {
  const WatchedSource watched(source);
  const char* name = vips_foreign_find_load_source(watched.get());
  if (name == nullptr) {
    (void)take_error();
    name = source.fd >= 0 ? vips_foreign_find_load(path_of(source.fd).c_str())
                          : vips_foreign_find_load_buffer(source.bytes.data(), source.bytes.size());
  }
  if (name == nullptr) {
    (void)take_error();
    return {};
  }
  const char* nickname = vips_nickname_find(g_type_from_name(name));
  return nickname != nullptr ? nickname : name;
}

// The first bytes, where formats keep their signatures.
std::vector<std::uint8_t> first_bytes(const ImageSource& source) {
  if (source.fd < 0) {
    const auto n = static_cast<long>(std::min(source.bytes.size(), picture::kSignatureBytes));
    return {source.bytes.begin(), source.bytes.begin() + n};
  }
  std::vector<std::uint8_t> head(picture::kSignatureBytes);
  const ssize_t n = ::pread(source.fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// Options the loader takes to shrink while it loads.
struct LoadShrink {
  int jpeg_shrink = 1;  // 1, 2, 4 or 8
  double scale = 1.0;   // for WebP (at most 1), SVG and PDF (any)
};

// An image's pixels opened, read only as they are asked for, top row first, failing on
// any decode warning; with what it reads from (the image holds the source, and the
// watch outlives both).
struct Opened {
  std::unique_ptr<WatchedSource> watch;
  Image image;
  [[nodiscard]] bool reached_end() const { return watch && watch->reached_end(); }
};

Opened open_pixels(const ImageSource& source, const std::string& loader, const LoadShrink& shrink) {
  Opened o;
  // The library reads the caller's bytes where they are; they outlive every image here.
  auto open = [&](auto... options) {
    if (loader.ends_with("_source")) {
      o.watch = std::make_unique<WatchedSource>(source);
      return Image(vips_image_new_from_source(o.watch->get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                              "fail_on", VIPS_FAIL_ON_WARNING, options...,
                                              nullptr));
    }
    if (source.fd >= 0)
      return Image(vips_image_new_from_file(path_of(source.fd).c_str(), "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING,
                                            options..., nullptr));
    return Image(vips_image_new_from_buffer(source.bytes.data(), source.bytes.size(), "", "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING,
                                            options..., nullptr));
  };
  if (loader.starts_with("jpegload") && shrink.jpeg_shrink > 1)
    o.image = open("shrink", shrink.jpeg_shrink);
  else if ((loader.starts_with("webpload") || loader.starts_with("svgload") ||
            loader.starts_with("pdfload")) &&
           shrink.scale != 1.0)
    o.image = open("scale", shrink.scale);
  else
    o.image = open();
  return o;
}

// How much the loader may shrink: the source in its own orientation (sw x sh) is to
// become at least (tw x th). JPEG and WebP keep twice the target, so that the last steps
// still average in linear light; SVG and PDF are drawn at the size they will have.
LoadShrink load_shrink(const std::string& loader, int sw, int sh, int tw, int th) {
  LoadShrink s;
  const double ratio = std::min(static_cast<double>(sw) / tw, static_cast<double>(sh) / th);
  if (loader.starts_with("jpegload")) {
    for (int f : {8, 4, 2})
      if (f <= ratio / 2) {
        s.jpeg_shrink = f;
        break;
      }
  } else if (loader.starts_with("webpload") && ratio > 2) {
    s.scale = 2 / ratio;
  } else if (loader.starts_with("svgload") || loader.starts_with("pdfload")) {
    s.scale = 1 / ratio;
  }
  return s;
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

// The image as sRGB: its own profile imported when it has one.
Image in_srgb(Image image) {
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) == 0) return image;
  return made([&](VipsImage** out) {
    return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "depth", 16, nullptr);
  });
}

// 16-bit sRGB in bands 0-2 and, when the image has it, 16-bit coverage in band 3.
Image colour_and_coverage(const Image& image) {
  const bool alpha = vips_image_hasalpha(image.get());
  const int colour_bands = alpha ? image->Bands - 1 : image->Bands;
  Image colour = made([&](VipsImage** out) {
    return vips_extract_band(image.get(), out, 0, "n", colour_bands, nullptr);
  });
  if (colour)
    colour = made([&](VipsImage** out) {
      return vips_colourspace(colour.get(), out, VIPS_INTERPRETATION_RGB16, nullptr);
    });
  if (colour && colour->Bands > 3)
    colour = made(
        [&](VipsImage** out) { return vips_extract_band(colour.get(), out, 0, "n", 3, nullptr); });
  if (colour)
    colour = made([&](VipsImage** out) { return vips_cast_ushort(colour.get(), out, nullptr); });
  if (!colour || !alpha) return colour;
  const double scale = 65535.0 / full_coverage(image.get());
  Image coverage = made(
      [&](VipsImage** out) { return vips_extract_band(image.get(), out, colour_bands, nullptr); });
  if (coverage)
    coverage = made(
        [&](VipsImage** out) { return vips_linear1(coverage.get(), out, scale, 0.0, nullptr); });
  if (coverage)
    coverage =
        made([&](VipsImage** out) { return vips_cast_ushort(coverage.get(), out, nullptr); });
  if (!coverage) return nullptr;
  return made(
      [&](VipsImage** out) { return vips_bandjoin2(colour.get(), coverage.get(), out, nullptr); });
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

// Every row of a 16-bit image of 3 or 4 bands, top first, as linear light times the
// coverage (premultiplied: what lies over black, and what keeps clear pixels' colours
// from bleeding in when resampled), into the shrinker. Strips of rows, so only a strip is
// held at a time. False when the pixels do not decode.
bool stream_rows(VipsImage* image, BoxShrinker& shrinker) {
  constexpr int kStrip = 16;
  const Region region(vips_region_new(image));
  if (!region) return false;
  const int w = image->Xsize, bands = image->Bands;
  const std::vector<float>& linear = linear_table();
  std::vector<float> row(static_cast<std::size_t>(w) * 3);
  for (int top = 0; top < image->Ysize; top += kStrip) {
    VipsRect strip{0, top, w, std::min(kStrip, image->Ysize - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return false;
    for (int y = top; y < top + strip.height; ++y) {
      // Row y of the strip, which starts at column 0 (VIPS_REGION_ADDR without its casts).
      const auto* p = reinterpret_cast<const std::uint16_t*>(
          region->data + static_cast<std::ptrdiff_t>(y - region->valid.top) * region->bpl);
      for (int x = 0; x < w; ++x, p += bands) {
        const float a = bands == 4 ? static_cast<float>(p[3]) / 65535.0f : 1.0f;
        float* out = row.data() + static_cast<std::size_t>(x) * 3;
        for (int c = 0; c < 3; ++c) out[c] = linear[p[c]] * a;
      }
      shrinker.add_row(row);
    }
  }
  return true;
}

// The decoded source in linear light, box-shrunk towards (tw x th), with the extent it
// stands for in its own pixels. Fails as damaged or truncated.
struct Shrunk {
  LinearImage image;
  double extent_x = 0, extent_y = 0;
};
Result<Shrunk> decode_shrunk(const ImageSource& source, const ImageHeader& header, int tw, int th,
                             bool exact) {
  const bool swap = swaps_axes(header.orientation);
  const int sw = swap ? header.height : header.width, sh = swap ? header.width : header.height;
  const LoadShrink on_load = exact ? LoadShrink{} : load_shrink(header.loader, sw, sh, tw, th);
  Opened opened = open_pixels(source, header.loader, on_load);
  // Why a decode failed: when the reads had reached the end, the image ends early.
  auto failed = [&opened] {
    return Failure{opened.reached_end() ? Problem::truncated : Problem::damaged, take_error()};
  };
  if (!opened.image) return failed();
  Image image = in_srgb(std::move(opened.image));
  if (image) image = colour_and_coverage(image);
  if (!image) return failed();
  const int dw = image->Xsize, dh = image->Ysize;
  const int kx = exact ? 1 : std::max(1, dw / tw / 2), ky = exact ? 1 : std::max(1, dh / th / 2);
  BoxShrinker shrinker(dw, dh, kx, ky);
  if (!stream_rows(image.get(), shrinker)) return failed();
  return Shrunk{shrinker.take(), static_cast<double>(dw) / kx, static_cast<double>(dh) / ky};
}

// The part of the sized image that shows, put in its place on black.
LinearImage placed(const LinearImage& shown, const FitPlan& plan) {
  using picture::kHeight;
  using picture::kWidth;
  LinearImage fitted;
  fitted.width = kWidth;
  fitted.height = kHeight;
  fitted.rgb.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 0.0f);
  const int left = std::max(0, plan.left), top = std::max(0, plan.top);
  for (int y = 0; y < shown.height; ++y)
    std::memcpy(
        fitted.rgb.data() +
            (static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left)) * 3,
        shown.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(shown.width) * 3,
        static_cast<std::size_t>(shown.width) * 3 * sizeof(float));
  return fitted;
}

class VipsLibrary final : public ImageLibrary {
 public:
  Result<ImageHeader> identify(const ImageSource& source) override { return read_header(source); }
  Result<LinearImage> load_fitted(const ImageSource& source, const ImageHeader& header,
                                  Fit fit) override {
    return convert::load_fitted(source, header, fit);
  }
  bool writes(std::string_view suffix) override { return writes_format(suffix); }
  Result<std::string> encode(const picture::Frame& frame, int scale,
                             std::string_view suffix) override {
    return encode_frame(frame, scale, suffix);
  }
};

}  // namespace

bool start_vips(const char* argv0, int jobs) {
  static const bool started = [&] {
    if (vips_init(argv0) != 0) return false;
    // The library's warnings (a damaged tile, say) would break into the converter's own
    // lines; what matters of them comes back as the error of the input concerned.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          last_warning = message != nullptr ? message : "";
        },
        nullptr);
    // Every image is read once: nothing to gain from the operation cache.
    vips_cache_set_max(0);
    // Images converted side by side each get one thread; one image gets them all.
    if (jobs > 1) vips_concurrency_set(1);
    return true;
  }();
  return started;
}

void end_vips() { vips_shutdown(); }

Result<ImageHeader> read_header(const ImageSource& source) {
  const std::string loader = find_loader(source);
  if (loader.empty()) return Failure{Problem::not_image, ""};
  const Opened opened = open_pixels(source, loader, LoadShrink{});
  if (!opened.image) {
    const Failure why{opened.reached_end() ? Problem::truncated : Problem::damaged, take_error()};
    // ImageMagick's guess takes formats without a signature (TGA, for one) for many
    // bytes that are none: without a signature, its claim counts only when it reads.
    if (loader.starts_with("magick") && !picture::could_be_image(first_bytes(source)))
      return Failure{Problem::not_image, ""};
    return why;
  }
  ImageHeader h;
  h.loader = loader;
  h.orientation = std::clamp(vips_image_get_orientation(opened.image.get()), 1, 8);
  h.width = opened.image->Xsize;
  h.height = opened.image->Ysize;
  if (swaps_axes(h.orientation)) std::swap(h.width, h.height);
  return h;
}

Result<LinearImage> load_fitted(const ImageSource& source, const ImageHeader& header, Fit fit) {
  const FitPlan plan = plan_fit(header.width, header.height, fit);
  const bool swap = swaps_axes(header.orientation);
  const int tw = swap ? plan.height : plan.width, th = swap ? plan.width : plan.height;
  // An image of the picture's size in the eight colours comes through exactly: not
  // shrunk, not resampled.
  const bool exact = plan.untouched(header.width, header.height);
  Result<Shrunk> shrunk = decode_shrunk(source, header, tw, th, exact);
  if (!shrunk) return shrunk.failure();
  LinearImage up = upright(std::move(shrunk->image), header.orientation);
  double ex = shrunk->extent_x, ey = shrunk->extent_y;
  if (swap) std::swap(ex, ey);
  const Window window = visible_window(plan);
  if (up.width == plan.width && up.height == plan.height && ex == up.width && ey == up.height &&
      window.width == plan.width && window.height == plan.height)
    return placed(up, plan);
  return placed(resample(up, plan.width, plan.height, window, ex, ey), plan);
}

bool writes_format(std::string_view suffix) {
  const std::string name(suffix);
  const char* saver = vips_foreign_find_save_buffer(name.c_str());
  if (saver == nullptr) (void)take_error();
  return saver != nullptr;
}

Result<std::string> encode_frame(const picture::Frame& frame, int scale, std::string_view suffix) {
  const int w = frame.width * scale, h = frame.height * scale;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const picture::Rgb c = picture::colour_rgb(frame.at(x / scale, y / scale));
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(x)) *
                                         3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  const Image image(vips_image_new_from_memory(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR));
  if (!image) return Failure{Problem::refused, take_error()};
  // WebP lossless: the eight colours exactly, and smaller than its lossy guess at them.
  std::string options(suffix);
  if (options == ".webp") options += "[lossless]";
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_image_write_to_buffer(image.get(), options.c_str(), &buffer, &length, nullptr) != 0)
    return Failure{Problem::refused, take_error()};
  const std::unique_ptr<void, GFree> owned(buffer);
  return std::string(static_cast<const char*>(buffer), length);
}

ImageLibrary& vips_library() {
  static VipsLibrary library;
  return library;
}

}  // namespace convert
