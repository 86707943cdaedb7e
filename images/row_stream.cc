// The library's error text and warnings are one for the process: the strips are pulled
// from the loader on the input's own thread, and a second thread, when the input may
// have it, only turns them into light.
#include "images/row_stream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/light.h"

namespace images {
namespace {

// Rows pulled from the library at a time.
constexpr int kStrip = 16;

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
// works like this only when it is alone in the library (threads_each() > 1). False when
// the pixels do not decode or the steps fail.
bool stream_held_rows(VipsImage* image, const Held& held, RowsToLight& rows) {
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
  const Region region(vips_region_new(image));
  if (!region) return false;
  const std::size_t line = line_bytes(image);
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

}  // namespace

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

bool stream_light(VipsImage* image, imaging::BoxShrinker& shrinker, bool overlapped,
                  const std::optional<Held>& held) {
  RowsToLight rows(image, shrinker);
  return stream_rows(image, rows, overlapped, held);
}

}  // namespace images
