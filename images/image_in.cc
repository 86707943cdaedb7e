// Loading through libvips's C interface, in named steps: find the loader and read the
// header; open the pixels, shrunk on load where the loader can; import the profile and
// bring colour and coverage to 16 bits (plain 8-bit sRGB is read as it is, for the same
// light); then stream the rows in strips, as linear light over black, through a coarse
// box shrink. The rest works on that small image: turned
// upright, resampled with our Lanczos (the library's own resampling of floats is several
// times slower than its 8-bit paths, and those work on gamma-encoded values), centred.
#include "images/image_in.h"

#include <gmodule.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "convert/input.h"
#include "images/svg_end.h"
#include "imaging/box_shrink.h"
#include "imaging/fit.h"
#include "imaging/light.h"
#include "imaging/orient.h"
#include "imaging/place.h"
#include "imaging/resample.h"
#include "picture/format.h"
#include "picture/signature.h"

namespace images {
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

// The last warning the library gave: some loaders fail with nothing in the error text
// but what they warned of (a PNG chunk's CRC error, say). One for the process, like the
// error text, and as much its input's own: a failure's text is taken only when that
// input was alone in the library (the run's only one, or done again alone). Not
// thread_local: a module's dynamic thread-local storage trips LeakSanitizer's scan of it.
std::mutex warning_mutex;
std::string last_warning;

void keep_warning(const char* message) {
  const std::lock_guard<std::mutex> lock(warning_mutex);
  last_warning = message != nullptr ? message : "";
}

std::string take_warning() {
  const std::lock_guard<std::mutex> lock(warning_mutex);
  return std::exchange(last_warning, {});
}

// The library keeps one error text for the whole process, which every thread's failure
// adds to. So that each input's message is its own, inputs use the library side by side
// (shared), and an input that failed while others were at work does its work again
// alone (exclusive), its error text then the only one.
std::shared_mutex library_use;
// Taken by an input that waits to work alone, and passed through by each that starts
// side by side: so that one waiting to be alone is not kept waiting by the others
// starting anew, as a lock that prefers sharers would.
std::mutex turnstile;
bool side_by_side = false;  // more than one input worked on at once
int threads_each = 1;       // threads one input may use (start_vips)

// The library's error text taken and cleared in one step (or else this thread's last
// warning): its first line, without the name of the part of the library that said it.
std::string take_error() {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const std::unique_ptr<char, GFree> text(vips_error_buffer_copy());
  std::string warning = take_warning();
  std::string line = text && *text ? std::string(text.get()) : std::move(warning);
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  if (const std::size_t colon = line.find(": ");
      colon != std::string::npos && line.find(' ') > colon)
    line.erase(0, colon + 2);
  return line;
}

// `attempt()`, a Result whose failure carries the library's error text, with that text
// its own: done again alone when it failed beside other inputs.
template <typename Attempt>
auto alone_on_failure(Attempt attempt) -> decltype(attempt()) {
  {
    { const std::lock_guard<std::mutex> pass(turnstile); }
    const std::shared_lock<std::shared_mutex> shared(library_use);
    auto result = attempt();
    if (result.ok() || !side_by_side) return result;
  }
  const std::lock_guard<std::mutex> first(turnstile);
  const std::unique_lock<std::shared_mutex> alone(library_use);
  vips_error_clear();
  (void)take_warning();
  return attempt();
}

// What an operation made from `op(&out)`, owned; nothing when it failed.
template <typename Operation>
Image output_of(Operation op) {
  VipsImage* out = nullptr;
  if (op(&out) != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return Image(out);
}

// The whole input in memory, for the loaders that read no source of ours (ImageMagick's,
// the untrusted ones): they would open a file by its name, and a worker opens none.
std::vector<std::uint8_t> whole_input(const ImageSource& source);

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

// Bytes `count` at `offset` of the input (fewer where it ends).
std::vector<std::uint8_t> bytes_at(const ImageSource& source, std::uint64_t offset,
                                   std::size_t count) {
  if (source.fd < 0) {
    if (offset >= source.bytes.size()) return {};
    const std::size_t n = std::min<std::size_t>(count, source.bytes.size() - offset);
    return {source.bytes.begin() + static_cast<long>(offset),
            source.bytes.begin() + static_cast<long>(offset + n)};
  }
  std::vector<std::uint8_t> bytes(count);
  const ssize_t n = ::pread(source.fd, bytes.data(), count, static_cast<off_t>(offset));
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

std::uint64_t size_of(const ImageSource& source) {
  if (source.fd < 0) return source.bytes.size();
  struct stat info {};
  return ::fstat(source.fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::vector<std::uint8_t> whole_input(const ImageSource& source) {
  return bytes_at(source, 0, static_cast<std::size_t>(size_of(source)));
}

// The first bytes, where formats keep their signatures.
std::vector<std::uint8_t> first_bytes(const ImageSource& source) {
  return bytes_at(source, 0, picture::kSignatureBytes);
}

// Whether the loaders libvips itself calls untrusted may be reached (--allow-untrusted);
// set once, when the library starts.
bool untrusted_allowed = false;

// Text that begins like XML: SVG and ImageMagick's own drawing languages, which can name
// other local files to draw.
bool begins_like_xml(std::span<const std::uint8_t> head) {
  std::size_t i = head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
    ++i;
  return i < head.size() && head[i] == '<';
}

// The first loader by the library's order of priority that reads from a source, is not
// blocked and claims the source's content: the library's own search would return a
// blocked loader, which then refuses to run.
const char* claiming_loader(VipsSource* source) {
  const auto claims = [](void* item, void* a, void*) -> void* {
    auto* load_class = static_cast<VipsForeignLoadClass*>(item);
    const auto* operation_class = VIPS_OPERATION_CLASS(item);
    auto* in = static_cast<VipsSource*>(a);
    if (load_class->is_a_source == nullptr ||
        (operation_class->flags & VIPS_OPERATION_BLOCKED) != 0 || vips_source_rewind(in) != 0)
      return nullptr;
    return load_class->is_a_source(in) ? item : nullptr;
  };
  void* found = vips_foreign_map("VipsForeignLoad", claims, source, nullptr);
  return found != nullptr ? G_OBJECT_CLASS_NAME(found) : nullptr;
}

// The loader's short name ("jpegload_source", "magickload"), or empty when none of the
// loaders the run may reach claims the content. Every loader trusted by default reads
// from a source of ours, which has no name: so a format that can refer to other files
// (SVG's images) has no folder to find them in. The untrusted formats only ImageMagick
// reads have no loader from a source: they are read by the descriptor's name or from
// memory, and never given XML, which ImageMagick's SVG and MSL readers would follow to
// other files.
std::string find_loader(const ImageSource& source) {
  const WatchedSource watched(source);
  const char* name = claiming_loader(watched.get());
  if (name == nullptr && untrusted_allowed) {
    (void)take_error();
    const std::vector<std::uint8_t> whole =
        source.fd >= 0 ? whole_input(source) : std::vector<std::uint8_t>{};
    const std::span<const std::uint8_t> bytes = source.fd >= 0 ? whole : source.bytes;
    name = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  }
  if (name == nullptr) {
    (void)take_error();
    return {};
  }
  const char* nickname = vips_nickname_find(g_type_from_name(name));
  std::string loader = nickname != nullptr ? nickname : name;
  // A drawing is read only from a source of ours (above), never from a buffer's guess at
  // bytes that source did not claim.
  if (loader.starts_with("svgload") && !loader.ends_with("_source")) return {};
  if (loader.starts_with("magick") && begins_like_xml(first_bytes(source))) return {};
  return loader;
}

// Whether an input that a loader read whole before it failed ends before its format says
// it should: a GIF without its trailer byte (0x3B), a WebP shorter than its RIFF header's
// length (little-endian, at byte 4, counting from byte 8). Loaders that read as they go
// tell this by their reads reaching the end instead.
bool ends_early(const ImageSource& source, const std::string& loader) {
  const std::uint64_t size = size_of(source);
  if (size == 0) return false;
  if (loader.starts_with("gifload")) {
    const std::vector<std::uint8_t> last = bytes_at(source, size - 1, 1);
    return last.size() == 1 && last[0] != 0x3B;
  }
  if (loader.starts_with("webpload")) {
    const std::vector<std::uint8_t> riff = bytes_at(source, 4, 4);
    if (riff.size() < 4) return true;
    std::uint64_t length = 0;
    for (std::size_t i = 4; i-- > 0;) length = length << 8 | riff[i];
    return size < length + 8;
  }
  return false;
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
  std::vector<std::uint8_t> whole;  // for a loader that reads from memory: the input
  Image image;
  [[nodiscard]] bool reached_end() const { return watch && watch->reached_end(); }
};

// Whether a drawing ends early: its markup before the end of its root element, or a
// compressed one's (SVGZ, gzip's signature) gzip stream before its own end. A stream that
// is wrong (data that does not inflate, a check that does not match) is damaged, however
// far it goes.
bool drawing_ends_early(const ImageSource& source) {
  constexpr std::size_t kPiece = 64 * 1024;
  const std::vector<std::uint8_t> head = bytes_at(source, 0, 2);
  const bool compressed = head.size() == 2 && head[0] == 0x1F && head[1] == 0x8B;
  RootEnd markup;
  GzipRootEnd gzip;
  const auto done = [&] { return compressed ? gzip.whole() || gzip.wrong() : markup.closed(); };
  const std::uint64_t size = size_of(source);
  for (std::uint64_t at = 0; at < size && !done(); at += kPiece) {
    const std::vector<std::uint8_t> piece = bytes_at(source, at, kPiece);
    if (piece.empty()) break;
    if (compressed)
      gzip.feed(piece);
    else
      markup.feed(piece);
  }
  if (!compressed) return !markup.closed();
  return !gzip.wrong() && !(gzip.whole() && gzip.closed());
}

// Whether an input whose decode failed ends early. The SVG loader reads every byte before
// it parses any, so its reads always reach the end: its markup (and a compressed one's
// gzip stream) says instead.
bool failed_early(const Opened& opened, const ImageSource& source, const std::string& loader) {
  if (loader.starts_with("svgload")) return drawing_ends_early(source);
  return opened.reached_end() || ends_early(source, loader);
}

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
    if (source.fd >= 0) o.whole = whole_input(source);
    const std::span<const std::uint8_t> bytes = source.fd >= 0 ? o.whole : source.bytes;
    return Image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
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

// The memory the loader itself takes to decode an image whose header is `image`, in
// bytes, where it must hold the whole image (or all of its coefficients) at once; 0 where
// it streams rows or draws at the size asked. Worked out from the header alone, before
// any pixel is decoded; the factors are what this library's loaders were measured to
// take, rounded up.
std::uint64_t whole_decode_bytes(const std::string& loader, VipsImage* image) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(image->Xsize) * static_cast<std::uint64_t>(image->Ysize);
  const auto bands = static_cast<std::uint64_t>(image->Bands);
  const auto sample = static_cast<std::uint64_t>(vips_format_sizeof(image->BandFmt));
  auto number = [image](const char* field) {
    int value = 0;
    return vips_image_get_typeof(image, field) != 0 && vips_image_get_int(image, field, &value) == 0
               ? value
               : 0;
  };
  auto is = [&loader](const char* prefix) { return loader.starts_with(prefix); };
  if (is("jpegload")) {
    if (number("jpeg-multiscan") == 0) return 0;  // baseline: decoded row by row
    // Progressive: every DCT coefficient (2 bytes a sample) is kept until the last scan;
    // colour at a quarter of the samples when the chroma is subsampled 4:2:0.
    const char* subsampling = nullptr;
    const bool quarter = vips_image_get_typeof(image, "jpeg-chroma-subsample") != 0 &&
                         vips_image_get_string(image, "jpeg-chroma-subsample", &subsampling) == 0 &&
                         std::string_view(subsampling) == "4:2:0";
    return pixels * 2 * (quarter ? 4 + (bands - 1) : 4 * bands) / 4;
  }
  if (is("pngload")) return number("interlaced") != 0 ? pixels * bands * sample : 0;
  if (is("webpload")) return number("n-pages") > 1 ? pixels * 8 : 0;  // an animation's canvas
  if (is("gifload")) return pixels * 5;  // the frame, and the decoder's own copy of it
  if (is("heifload") || is("jxlload"))
    return pixels * (2 * bands * sample + 2);  // planes, then
                                               // the image
  if (is("tiffload") || is("ppmload") || is("radload") || is("svgload") || is("pdfload")) return 0;
  if (is("magickload")) return pixels * (8 + bands * sample);  // its own 16-bit pixels, then ours
  if (is("openexrload") || is("jp2kload")) return pixels * bands * (4 + sample);
  return pixels * bands * sample;  // any other: as if decoded whole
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
  return output_of([&](VipsImage** out) {
    return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "depth", 16, nullptr);
  });
}

// 16-bit sRGB in bands 0-2 and, when the image has it, 16-bit coverage in band 3.
Image colour_and_coverage(const Image& image) {
  const bool alpha = vips_image_hasalpha(image.get());
  const int colour_bands = alpha ? image->Bands - 1 : image->Bands;
  Image colour = output_of([&](VipsImage** out) {
    return vips_extract_band(image.get(), out, 0, "n", colour_bands, nullptr);
  });
  if (colour)
    colour = output_of([&](VipsImage** out) {
      return vips_colourspace(colour.get(), out, VIPS_INTERPRETATION_RGB16, nullptr);
    });
  if (colour && colour->Bands > 3)
    colour = output_of(
        [&](VipsImage** out) { return vips_extract_band(colour.get(), out, 0, "n", 3, nullptr); });
  if (colour)
    colour =
        output_of([&](VipsImage** out) { return vips_cast_ushort(colour.get(), out, nullptr); });
  if (!colour || !alpha) return colour;
  const double scale = 65535.0 / full_coverage(image.get());
  Image coverage = output_of(
      [&](VipsImage** out) { return vips_extract_band(image.get(), out, colour_bands, nullptr); });
  if (coverage)
    coverage = output_of(
        [&](VipsImage** out) { return vips_linear1(coverage.get(), out, scale, 0.0, nullptr); });
  if (coverage)
    coverage =
        output_of([&](VipsImage** out) { return vips_cast_ushort(coverage.get(), out, nullptr); });
  if (!coverage) return nullptr;
  return output_of(
      [&](VipsImage** out) { return vips_bandjoin2(colour.get(), coverage.get(), out, nullptr); });
}

// 8-bit sRGB as it comes from the loader, grey or colour, with or without coverage:
// read as it is rather than widened to 16 bits by the library, for the same light.
// Anything else (other sample formats, spaces, extra bands) goes the 16-bit way.
bool is_plain_8bit(const VipsImage* image) {
  if (image->BandFmt != VIPS_FORMAT_UCHAR || image->Coding != VIPS_CODING_NONE) return false;
  if (image->Type == VIPS_INTERPRETATION_sRGB) return image->Bands == 3 || image->Bands == 4;
  if (image->Type == VIPS_INTERPRETATION_B_W) return image->Bands == 1 || image->Bands == 2;
  return false;
}

// Linear light of each 8-bit sample: that of the 16-bit value the library widens it to,
// so that an 8-bit image read as it is gives the very light it gives widened.
const std::array<float, 256>& linear_of_8bit() {
  static const std::array<float, 256> table = [] {
    const std::span<const float> linear = imaging::srgb16_to_linear();
    std::array<float, 256> t{};
    for (std::size_t v = 0; v < t.size(); ++v)
      t[v] = linear[imaging::widen_to_16(static_cast<std::uint8_t>(v))];
    return t;
  }();
  return table;
}

// Rows of decoded samples, top first, turned into linear light times the coverage
// (premultiplied: what lies over black, and what keeps clear pixels' colours from
// bleeding in when resampled) and fed to the shrinker. The samples are either 16-bit
// sRGB of 3 bands and maybe a fourth of coverage, or plain 8-bit (is_plain_8bit): 1 or 3
// colour bands, maybe one of coverage after them. Coverage of 8 bits counts as the
// library's 16-bit coverage of it (a * 257) over its full 65535.
class RowsToLight {
 public:
  RowsToLight(const VipsImage* image, imaging::BoxShrinker& shrinker)
      : shrinker_(shrinker),
        width_(image->Xsize),
        bands_(image->Bands),
        eight_(image->BandFmt == VIPS_FORMAT_UCHAR),
        grey_(eight_ && image->Bands <= 2),
        alpha_(eight_ ? image->Bands == 2 || image->Bands == 4 : image->Bands == 4),
        row_(static_cast<std::size_t>(width_) * 3) {}

  // The bytes of one row: VIPS_IMAGE_SIZEOF_LINE of the image.
  void add(const VipsPel* p) {
    if (eight_)
      add_8bit(p);
    else
      add_16bit(reinterpret_cast<const std::uint16_t*>(p));
    shrinker_.add_row(row_);
  }

 private:
  void add_16bit(const std::uint16_t* p) {
    const std::span<const float> linear = imaging::srgb16_to_linear();
    for (int x = 0; x < width_; ++x, p += bands_) {
      const float a = alpha_ ? static_cast<float>(p[3]) / 65535.0f : 1.0f;
      float* out = row_.data() + static_cast<std::size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = linear[p[c]] * a;
    }
  }
  void add_8bit(const std::uint8_t* p) {
    const std::array<float, 256>& linear = linear_of_8bit();
    const int colour_bands = grey_ ? 1 : 3;
    for (int x = 0; x < width_; ++x, p += bands_) {
      const float a = alpha_ ? static_cast<float>(p[colour_bands] * 257) / 65535.0f : 1.0f;
      float* out = row_.data() + static_cast<std::size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) out[c] = linear[p[grey_ ? 0 : c]] * a;
    }
  }

  imaging::BoxShrinker& shrinker_;
  int width_, bands_;
  bool eight_, grey_, alpha_;
  std::vector<float> row_;
};

// Strips of rows handed from the thread that decodes them to one that turns them into
// light, so that the two overlap; a few strips at most wait between them.
class StripQueue {
 public:
  // A strip's rows, one after another; empty: no more.
  using Strip = std::vector<VipsPel>;

  // False when the taker has stopped.
  bool put(Strip strip) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return waiting_.size() < kMost || stopped_; });
    if (stopped_) return false;
    waiting_.push_back(std::move(strip));
    ready_.notify_one();
    return true;
  }
  // The next strip; empty when there are no more, or the queue has stopped.
  [[nodiscard]] Strip take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !waiting_.empty() || stopped_; });
    if (waiting_.empty()) return {};
    Strip strip = std::move(waiting_.front());
    waiting_.pop_front();
    room_.notify_one();
    return strip;
  }
  // One side gives up (it failed): what waits is dropped, and so is whatever is put.
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    waiting_.clear();
    room_.notify_all();
    ready_.notify_all();
  }

 private:
  static constexpr std::size_t kMost = 4;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Strip> waiting_;
  bool stopped_ = false;
};

// A decoded image held whole in memory of our own, for steps that read it a strip at a
// time on another thread as soon as that strip is decoded: `loaded`, the loader's
// output, copied into `memory` (its rows one after another, no gaps).
struct Held {
  VipsImage* loaded;
  std::span<VipsPel> memory;
};

// At most this many bytes of decoded pixels are held (Held), together with what the
// loader itself is counted to take (ImageHeader::decode_bytes): past it, however large
// the input, the steps pull their strips from the loader on one thread, as they did.
// It is the least memory an input may be given (--max-memory 16), so that holding never
// takes an input past a limit it could have.
constexpr std::uint64_t kMostHeldBytes = std::uint64_t{16} << 20;

// The bytes of one row of `image`'s pixels.
std::size_t line_bytes(const VipsImage* image) {
  return vips_format_sizeof(image->BandFmt) * static_cast<std::size_t>(image->Bands) *
         static_cast<std::size_t>(image->Xsize);
}

// `loaded`'s pixels as an image on `memory` (line_bytes(loaded) * its height), with its
// interpretation, resolution and every field of its metadata (its profile among them):
// so that steps made on it make from each pixel what they make on `loaded`.
Image held_image(VipsImage* loaded, std::span<VipsPel> memory) {
  const Image plain(vips_image_new_from_memory(memory.data(), memory.size(), loaded->Xsize,
                                               loaded->Ysize, loaded->Bands, loaded->BandFmt));
  if (!plain) return nullptr;
  Image held = output_of([&](VipsImage** out) {
    return vips_copy(plain.get(), out, "interpretation", loaded->Type, "xres", loaded->Xres, "yres",
                     loaded->Yres, "xoffset", loaded->Xoffset, "yoffset", loaded->Yoffset, nullptr);
  });
  if (!held) return nullptr;
  // The fields the copy lacks are the metadata: the header's own it has already.
  const std::unique_ptr<gchar*, decltype(&g_strfreev)> fields(vips_image_get_fields(loaded),
                                                              &g_strfreev);
  for (gchar** field = fields.get(); field != nullptr && *field != nullptr; ++field) {
    if (vips_image_get_typeof(held.get(), *field) != 0) continue;
    GValue value = G_VALUE_INIT;
    if (vips_image_get(loaded, *field, &value) != 0) return nullptr;
    vips_image_set(held.get(), *field, &value);
    g_value_unset(&value);
  }
  return held;
}

// Rows decoded so far into held memory, told from the thread that decodes them to the
// one that works on them; either side may stop the other (it failed).
class DecodedRows {
 public:
  // False when the other side has stopped.
  bool reached(int rows) {
    const std::lock_guard<std::mutex> lock(mutex_);
    rows_ = rows;
    more_.notify_one();
    return !stopped_;
  }
  // Waits until `rows` rows are decoded; false when stopped first.
  [[nodiscard]] bool wait_for(int rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    more_.wait(lock, [&] { return rows_ >= rows || stopped_; });
    return !stopped_;
  }
  void stop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    more_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  int rows_ = 0;
  bool stopped_ = false;
};

// Every row of `image` (steps made on held.loaded's pixels held in held.memory: an
// embedded profile's transform, say) into `rows`, top first. The loader's strips are
// pulled on this thread, as every input is read, into the held memory; a second thread
// works the steps on each strip once it is there and turns it into light, so that the
// decode goes on meanwhile. Each pixel of the steps' output is made from that pixel of
// the loader's alone: the same as pulled through the steps from the loader. The
// library's error text and warnings are the same for all its threads, and an input
// works like this only when it is alone in the library (threads_each > 1). False when
// the pixels do not decode or the steps fail.
bool stream_held_rows(VipsImage* image, const Held& held, RowsToLight& rows) {
  constexpr int kStrip = 16;
  const std::size_t line = line_bytes(held.loaded);
  const auto strips = [&](auto use) {
    for (int top = 0; top < image->Ysize; top += kStrip)
      if (!use(top, std::min(kStrip, image->Ysize - top))) return false;
    return true;
  };
  const Region from(vips_region_new(held.loaded));
  if (!from) return false;
  // Strip (top, height) of the loader's pixels into the held memory.
  const auto decode = [&](int top, int height) {
    VipsRect strip{0, top, held.loaded->Xsize, height};
    if (vips_region_prepare(from.get(), &strip) != 0) return false;
    for (int y = top; y < top + height; ++y)
      std::memcpy(held.memory.data() + line * static_cast<std::size_t>(y),
                  from->data + static_cast<std::ptrdiff_t>(y - from->valid.top) * from->bpl, line);
    return true;
  };
  // Strip (top, height) of the steps' output, through `to` (a region on `image` of the
  // thread that uses it), into light.
  const auto step = [&](VipsRegion* to, int top, int height) {
    VipsRect strip{0, top, image->Xsize, height};
    if (vips_region_prepare(to, &strip) != 0) return false;
    for (int y = top; y < top + height; ++y)
      rows.add(to->data + static_cast<std::ptrdiff_t>(y - to->valid.top) * to->bpl);
    return true;
  };
  DecodedRows decoded;
  bool stepped = true;
  std::exception_ptr thrown;  // from the shrinker (no memory), given back on this thread
  std::thread light;
  try {
    light = std::thread([&] {
      try {
        const Region to(vips_region_new(image));
        stepped = to && strips([&](int top, int height) {
                    return decoded.wait_for(top + height) && step(to.get(), top, height);
                  });
      } catch (...) {
        thrown = std::current_exception();
      }
      decoded.stop();
    });
  } catch (const std::system_error&) {
    // No thread to be had: each strip decoded, then worked, on this one.
    const Region to(vips_region_new(image));
    return to && strips([&](int top, int height) {
             return decode(top, height) && step(to.get(), top, height);
           });
  }
  bool ok = false;
  try {
    ok = strips([&](int top, int height) {
      // False from reached(): the steps stopped, their failure or reason kept below.
      return decode(top, height) && decoded.reached(top + height);
    });
  } catch (...) {
    decoded.stop();
    light.join();
    throw;
  }
  if (!ok) decoded.stop();
  light.join();
  if (thrown) std::rethrow_exception(thrown);
  return ok && stepped;
}

// Every row of the image into `rows`, top first, pulled from the library in strips on
// this thread, as every input is read (the library's error text and warnings stay this
// input's). Only a few strips are held at a time. When the input may have more threads
// than one (`overlapped`), the light is worked out on a thread of its own while the next
// strips decode; else all on this one. With `held`, `image` is steps made on the held
// pixels, worked beside the decode (stream_held_rows). False when the pixels do not
// decode.
bool stream_rows(VipsImage* image, RowsToLight& rows, bool overlapped,
                 const std::optional<Held>& held) {
  if (held) return stream_held_rows(image, *held, rows);
  constexpr int kStrip = 16;
  const Region region(vips_region_new(image));
  if (!region) return false;
  const std::size_t line = vips_format_sizeof(image->BandFmt) *
                           static_cast<std::size_t>(image->Bands) *
                           static_cast<std::size_t>(image->Xsize);
  // Each strip prepared in turn, and given to `use` with its first row (which starts at
  // column 0: VIPS_REGION_ADDR without its casts); false from `use` stops early.
  const auto strips = [&](auto use) {
    for (int top = 0; top < image->Ysize; top += kStrip) {
      VipsRect strip{0, top, image->Xsize, std::min(kStrip, image->Ysize - top)};
      if (vips_region_prepare(region.get(), &strip) != 0) return false;
      const VipsPel* first =
          region->data + static_cast<std::ptrdiff_t>(top - region->valid.top) * region->bpl;
      if (!use(first, strip.height)) break;
    }
    return true;
  };
  const auto here = [&] {
    return strips([&](const VipsPel* first, int height) {
      for (int y = 0; y < height; ++y)
        rows.add(first + static_cast<std::ptrdiff_t>(y) * region->bpl);
      return true;
    });
  };
  if (!overlapped) return here();
  StripQueue queue;
  std::exception_ptr thrown;  // from the shrinker (no memory), given back on this thread
  std::thread light;
  try {
    light = std::thread([&] {
      try {
        for (StripQueue::Strip strip = queue.take(); !strip.empty(); strip = queue.take())
          for (std::size_t at = 0; at < strip.size(); at += line) rows.add(strip.data() + at);
      } catch (...) {
        thrown = std::current_exception();
        queue.stop();
      }
    });
  } catch (const std::system_error&) {
    return here();  // no thread to be had: all on this one
  }
  bool decoded = false;
  try {
    decoded = strips([&](const VipsPel* first, int height) {
      StripQueue::Strip copy(line * static_cast<std::size_t>(height));
      for (int y = 0; y < height; ++y)
        std::memcpy(copy.data() + line * static_cast<std::size_t>(y),
                    first + static_cast<std::ptrdiff_t>(y) * region->bpl, line);
      return queue.put(std::move(copy));  // false: the light failed, its reason thrown below
    });
  } catch (...) {
    queue.stop();
    light.join();
    throw;
  }
  queue.put({});
  light.join();
  if (thrown) std::rethrow_exception(thrown);
  return decoded;
}

// The decoded source in linear light, box-shrunk towards (tw x th), with the extent it
// stands for in its own pixels; or, when `upright_plan` is given (an image already
// upright) and it is to be resampled, already resampled to what shows of that plan, each
// shrunk row as it comes (`resampled`): the shrunk image is then never held whole. Fails
// as damaged or truncated.
struct Shrunk {
  imaging::LinearImage image;
  double extent_x = 0, extent_y = 0;
  bool resampled = false;
};
Result<Shrunk> decode_shrunk(const ImageSource& source, const ImageHeader& header, int tw, int th,
                             bool exact, const imaging::FitPlan* upright_plan) {
  const bool swap = imaging::swaps_axes(header.orientation);
  const int sw = swap ? header.height : header.width, sh = swap ? header.width : header.height;
  const LoadShrink on_load = exact ? LoadShrink{} : load_shrink(header.loader, sw, sh, tw, th);
  Opened opened = open_pixels(source, header.loader, on_load);
  // Why a decode failed: when the reads had reached the end, the image ends early.
  auto failed = [&opened, &source, &header] {
    const bool early = failed_early(opened, source, header.loader);
    return Failure{early ? Problem::truncated : Problem::damaged, take_error()};
  };
  if (!opened.image) return failed();
  // Pixels kept in a coding of their own (Radiance's shared exponent) unpacked first.
  std::vector<VipsPel> memory;  // the pixels held (Held): before the images on it, to go last
  Image image = std::move(opened.image);
  if (image->Coding != VIPS_CODING_NONE)
    image = output_of([&](VipsImage** out) { return vips_image_decode(image.get(), out); });
  if (!image) return failed();
  // The steps to 16-bit sRGB, when there are any, made on the decoded pixels held whole
  // when they fit (stream_held_rows), so that they run beside the decode.
  const bool steps =
      vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0 || !is_plain_8bit(image.get());
  const std::size_t held_bytes = line_bytes(image.get()) * static_cast<std::size_t>(image->Ysize);
  Image loaded;
  if (steps && threads_each > 1 && held_bytes + header.decode_bytes <= kMostHeldBytes) {
    memory.resize(held_bytes);
    loaded = std::move(image);
    image = held_image(loaded.get(), memory);
    if (!image) return failed();
  }
  image = in_srgb(std::move(image));
  if (image && !is_plain_8bit(image.get())) image = colour_and_coverage(image);
  if (!image) return failed();
  const std::optional<Held> from_held =
      loaded ? std::optional<Held>(Held{loaded.get(), memory}) : std::nullopt;
  const int dw = image->Xsize, dh = image->Ysize;
  const int kx = exact ? 1 : imaging::coarse_factor(dw, tw);
  const int ky = exact ? 1 : imaging::coarse_factor(dh, th);
  const double ex = static_cast<double>(dw) / kx, ey = static_cast<double>(dh) / ky;
  const int shrunk_w = (dw + kx - 1) / kx, shrunk_h = (dh + ky - 1) / ky;
  if (upright_plan != nullptr && imaging::is_resampled(shrunk_w, shrunk_h, ex, ey, *upright_plan)) {
    imaging::RowResampler resampler(shrunk_w, shrunk_h, upright_plan->width, upright_plan->height,
                                    imaging::visible_window(*upright_plan), ex, ey);
    imaging::BoxShrinker shrinker(
        dw, dh, kx, ky, [&resampler](std::span<const float> row) { resampler.add_row(row); });
    RowsToLight rows(image.get(), shrinker);
    if (!stream_rows(image.get(), rows, threads_each > 1, from_held)) return failed();
    return Shrunk{resampler.take(), ex, ey, true};
  }
  imaging::BoxShrinker shrinker(dw, dh, kx, ky);
  RowsToLight rows(image.get(), shrinker);
  if (!stream_rows(image.get(), rows, threads_each > 1, from_held)) return failed();
  return Shrunk{shrinker.take(), ex, ey, false};
}

// Runs part(0) .. part(parts - 1) on threads of their own, this one doing the first,
// and returns when all are done; what one throws is thrown here. Where no thread can be
// had, the parts left run on this one.
void on_threads(int parts, const std::function<void(int)>& part) {
  std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(parts));
  const auto run = [&](int i) {
    try {
      part(i);
    } catch (...) {
      thrown[static_cast<std::size_t>(i)] = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  int i = 1;
  try {
    for (; i < parts; ++i) others.emplace_back(run, i);
  } catch (const std::system_error&) {
  }
  for (int rest = i; rest < parts; ++rest) run(rest);
  run(0);
  for (std::thread& t : others) t.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

// How many bands the resampling is shared out in: one for each thread the input may
// use, up to 8 (the rows of a picture are few).
int resampling_parts() { return std::min(threads_each, 8); }

}  // namespace

// The loaders any input may reach: the common formats, each through libvips's own
// loader from a source of ours. Every other loader (ImageMagick's, and those libvips
// itself calls untrusted: FITS, Matlab, its own format, matrices, CSV, PDF, OpenEXR,
// JPEG 2000, Radiance...) is blocked unless the user allows the untrusted ones.
constexpr std::array kTrustedLoaders = {
    "VipsForeignLoadPng",  "VipsForeignLoadJpeg", "VipsForeignLoadNsgif",
    "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif",
    "VipsForeignLoadJxl",  "VipsForeignLoadSvg",  "VipsForeignLoadPpm"};

namespace {

// The trusted formats' loaders that libvips keeps in modules of their own.
constexpr std::array kTrustedModules = {"vips-heif.so", "vips-jxl.so"};

// libvips started, in the decoding process without the untrusted loaders, with only the
// trusted formats' modules: its start would load every module of its folder, and
// ImageMagick's, poppler's and OpenSlide's (and what they link) are a third of the
// process's start for loaders that are blocked. VIPSHOME names a prefix where no module
// can be (/proc, where nobody makes a file), and the two are loaded from the folder the
// build found, before the loaders are blocked and unblocked.
bool init_with_trusted_modules(const char* argv0) {
  if (::setenv("VIPSHOME", "/proc", 1) != 0 || vips_init(argv0) != 0) return false;
  for (const char* name : kTrustedModules) {
    GModule* module =
        g_module_open((std::string(ZIRN_VIPS_MODULES) + "/" + name).c_str(), G_MODULE_BIND_LAZY);
    // Kept for the process's life: its types live in it.
    if (module != nullptr) g_module_make_resident(module);
  }
  return true;
}

}  // namespace

bool start_vips(const char* argv0, int jobs, int threads, bool allow_untrusted, bool alone) {
  static const bool started = [&] {
    if (alone && !allow_untrusted ? !init_with_trusted_modules(argv0) : vips_init(argv0) != 0)
      return false;
    // Every message of every part of the library (GLib's own warnings included) is
    // kept for the input concerned, never printed: what matters of it comes back as
    // that input's error.
    g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
          if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                        G_LOG_LEVEL_MESSAGE)) != 0)
            keep_warning(message);
        },
        nullptr);
    untrusted_allowed = allow_untrusted;
    if (!allow_untrusted) {
      vips_block_untrusted_set(TRUE);
      vips_operation_block_set("VipsForeignLoad", TRUE);
      for (const char* loader : kTrustedLoaders) vips_operation_block_set(loader, FALSE);
      // Blocking is for reading strangers' files; a saver only writes our own frame. The
      // library marks JPEG XL's and ImageMagick's savers untrusted with their loaders.
      for (const char* saver : {"VipsForeignSaveJxl", "VipsForeignSaveMagick"})
        vips_operation_block_set(saver, FALSE);
    }
    // Every image is read once: nothing to gain from the operation cache.
    vips_cache_set_max(0);
    // Images converted side by side each get one thread; one image gets them all.
    side_by_side = jobs > 1 && !alone;
    if (jobs > 1) vips_concurrency_set(1);
    threads_each = jobs > 1 ? 1 : std::clamp(threads, 1, 64);
    return true;
  }();
  return started;
}

void end_vips() { vips_shutdown(); }

namespace {

std::string size_text(std::uint64_t w, std::uint64_t h) {
  return std::to_string(w) + " × " + std::to_string(h);
}

// A drawing (SVG, PDF) whose size the library cannot hold as an image's (over 10,000,000
// pixels a side) keeps 1 for that side, with a warning. Such a side is drawn at smaller
// scales too, until it is more than 1 there (or the drawing no longer draws), and the
// size it has there tells the size it claims: refused when that is larger than the size
// read. Only a side of 1 is measured so, and only where it is more than 1: a side that
// is 1 at a scale tells nothing (it may have rounded up from nothing), and the other
// side, thin or not, does not stop the search.
std::optional<Failure> unrepresentable(const ImageSource& source, const std::string& loader,
                                       const VipsImage* at_full) {
  if (!loader.starts_with("svgload") && !loader.starts_with("pdfload")) return std::nullopt;
  bool measure_w = at_full->Xsize == 1, measure_h = at_full->Ysize == 1;
  if (!measure_w && !measure_h) return std::nullopt;
  double w = at_full->Xsize, h = at_full->Ysize;
  for (double scale = 1.0 / 16; scale >= 1.0 / 65536 && (measure_w || measure_h); scale /= 16) {
    const Opened small = open_pixels(source, loader, LoadShrink{1, scale});
    if (!small.image) break;
    if (measure_w && small.image->Xsize > 1) {
      w = small.image->Xsize / scale;
      measure_w = false;
    }
    if (measure_h && small.image->Ysize > 1) {
      h = small.image->Ysize / scale;
      measure_h = false;
    }
  }
  (void)take_error();
  const bool wide = w > at_full->Xsize + 16, tall = h > at_full->Ysize + 16;
  if (!wide && !tall) return std::nullopt;
  return Failure{Problem::too_large,
                 size_text(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))};
}

// A format known by its first bytes: its name, and whether a loader the run may not
// reach by default reads it.
struct KnownFormat {
  std::string_view name;
  bool untrusted;
};

std::optional<KnownFormat> known_format(std::span<const std::uint8_t> head) {
  using namespace std::string_view_literals;
  struct Signature {
    std::size_t offset;
    std::string_view magic;
    KnownFormat format;
  };
  // clang-format off
  static constexpr std::array kSignatures = {
      Signature{0, "\x89PNG"sv, {"PNG", false}}, Signature{0, "\xFF\xD8\xFF"sv, {"JPEG", false}},
      Signature{0, "GIF8"sv, {"GIF", false}}, Signature{0, "II*\0"sv, {"TIFF", false}},
      Signature{0, "MM\0*"sv, {"TIFF", false}}, Signature{8, "WEBP"sv, {"WebP", false}},
      Signature{4, "ftyp"sv, {"HEIF", false}}, Signature{0, "\xFF\x0A"sv, {"JPEG XL", false}},
      Signature{0, "\0\0\0\x0CJXL "sv, {"JPEG XL", false}},
      Signature{0, "%PDF"sv, {"PDF", true}}, Signature{0, "8BPS"sv, {"PSD", true}},
      Signature{0, "BM"sv, {"BMP", true}}, Signature{0, "#?"sv, {"Radiance", true}},
      Signature{0, "\x76\x2F\x31\x01"sv, {"OpenEXR", true}},
      Signature{0, "\0\0\0\x0CjP  "sv, {"JPEG 2000", true}},
      Signature{0, "\xFF\x4F\xFF\x51"sv, {"JPEG 2000", true}},
      Signature{0, "SIMPLE"sv, {"FITS", true}}, Signature{0, "MATLAB"sv, {"Matlab", true}},
      Signature{0, "gimp xcf"sv, {"XCF", true}}, Signature{0, "\0\0\x01\0"sv, {"ICO", true}},
      Signature{0, "qoif"sv, {"QOI", true}}, Signature{0, "DDS "sv, {"DDS", true}}};
  // clang-format on
  for (const Signature& s : kSignatures)
    if (head.size() >= s.offset + s.magic.size() &&
        std::equal(s.magic.begin(), s.magic.end(), head.begin() + static_cast<long>(s.offset),
                   [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; }))
      return s.format;
  return std::nullopt;
}

// Whether an input ends before the header a signature promises: within its first 32
// bytes, or (for a TIFF) before its first directory, whose offset stands at byte 4 in
// the byte order bytes 0-1 name ("II" little-endian, "MM" big).
bool ends_before_its_header(const ImageSource& source) {
  const std::uint64_t size = size_of(source);
  if (size <= 32) return true;
  const std::vector<std::uint8_t> head = bytes_at(source, 0, 8);
  if (head.size() < 8 || head[2] + head[3] != 42) return false;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) offset = offset << 8 | head[head[0] == 'I' ? 7 - i : 4 + i];
  return offset + 2 > size;
}

// Why no loader the run may reach claims an input: a format whose loaders are blocked
// says so; one of the common formats' signatures on bytes its loader will not take is a
// damaged file (truncated when it ends before its header); anything else is no image.
Failure unclaimed(const ImageSource& source) {
  const std::optional<KnownFormat> format = known_format(first_bytes(source));
  if (!format) return Failure{Problem::not_image, ""};
  if (format->untrusted && !untrusted_allowed)
    return Failure{Problem::refused,
                   "a " + std::string(format->name) + " file, read only with --allow-untrusted"};
  const std::string what = "not a readable " + std::string(format->name) + " file";
  return Failure{ends_before_its_header(source) ? Problem::truncated : Problem::damaged, what};
}

Result<ImageHeader> header_of(const ImageSource& source) {
  const std::string loader = find_loader(source);
  if (loader.empty()) return unclaimed(source);
  const Opened opened = open_pixels(source, loader, LoadShrink{});
  if (!opened.image) {
    const bool early = failed_early(opened, source, loader);
    const Failure why{early ? Problem::truncated : Problem::damaged, take_error()};
    // ImageMagick's guess takes formats without a signature (TGA, for one) for many
    // bytes that are none: without a signature, its claim counts only when it reads.
    if (loader.starts_with("magick") && !picture::could_be_image(first_bytes(source)))
      return Failure{Problem::not_image, ""};
    return why;
  }
  if (std::optional<Failure> too_large = unrepresentable(source, loader, opened.image.get()))
    return *too_large;
  ImageHeader h;
  h.loader = loader;
  h.orientation = std::clamp(vips_image_get_orientation(opened.image.get()), 1, 8);
  h.width = opened.image->Xsize;
  h.height = opened.image->Ysize;
  // A tenth more for what the measurements vary by (the decoders' own tables, the
  // library's buffers).
  h.decode_bytes = whole_decode_bytes(loader, opened.image.get()) / 10 * 11;
  if (imaging::swaps_axes(h.orientation)) std::swap(h.width, h.height);
  return h;
}

}  // namespace

Result<ImageHeader> read_header(const ImageSource& source) {
  return alone_on_failure([&] { return header_of(source); });
}

Result<imaging::LinearImage> load_fitted(const ImageSource& source, const ImageHeader& header,
                                         Fit fit) {
  const imaging::FitPlan plan = imaging::plan_fit(header.width, header.height, fit);
  const bool swap = imaging::swaps_axes(header.orientation);
  const int tw = swap ? plan.height : plan.width, th = swap ? plan.width : plan.height;
  // An image of the picture's size in the eight colours comes through exactly: not
  // shrunk, not resampled.
  const bool exact = plan.untouched(header.width, header.height);
  // An image upright as it is read is resampled row by row as it decodes; one to be
  // turned is held shrunk, turned, then resampled.
  const bool upright_already = header.orientation == 1;
  Result<Shrunk> shrunk = alone_on_failure([&] {
    return decode_shrunk(source, header, tw, th, exact, upright_already ? &plan : nullptr);
  });
  if (!shrunk) return shrunk.failure();
  if (shrunk->resampled) return imaging::placed_picture(shrunk->image, plan);
  imaging::LinearImage up = imaging::upright(std::move(shrunk->image), header.orientation);
  double ex = shrunk->extent_x, ey = shrunk->extent_y;
  if (swap) std::swap(ex, ey);
  return imaging::fitted_picture(up, ex, ey, plan, resampling_parts(), on_threads);
}

namespace {

Result<std::string> encoded_frame(const picture::Frame& frame, int scale, std::string_view suffix) {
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
  const std::string options(suffix);
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_image_write_to_buffer(image.get(), options.c_str(), &buffer, &length, nullptr) != 0)
    return Failure{Problem::refused, take_error()};
  const std::unique_ptr<void, GFree> owned(buffer);
  return std::string(static_cast<const char*>(buffer), length);
}

}  // namespace

Result<std::string> encode_frame(const picture::Frame& frame, int scale, std::string_view suffix) {
  return alone_on_failure([&] { return encoded_frame(frame, scale, suffix); });
}

}  // namespace images
