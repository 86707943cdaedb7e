// The WebAssembly's calls (web/zirn_web.h) over the picture format, the image maths and
// the PNG writer.
#include "web/zirn_web.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "imaging/dither.h"
#include "imaging/fit.h"
#include "imaging/place.h"
#include "picture/format.h"
#include "picture/png.h"
#include "picture/signature.h"
#include "web/jpeg_profile.h"
#include "web/png_read.h"
#include "web/profile.h"

namespace {

// The last PNG made, kept until the next: the caller copies it out.
std::string last_png;
// The image being made a picture, and its width.
std::optional<imaging::RgbaFitter> fitter;
int image_width = 0;

std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t n) {
  return {data, data == nullptr ? 0 : n};
}

picture::Frame shown(const std::uint8_t* data, std::size_t n, int screen) {
  const picture::Frame frame = picture::decode_picture(bytes(data, n));
  return screen != 0 ? picture::screen_frame(frame) : frame;
}

// Rows of 8 or 16-bit RGBA through an embedded profile, as the converter applies one: the
// colour (grey: the first sample) to 16-bit sRGB, the coverage beside it widened to 16 bits
// (8-bit v as v * 257, exact) when the image has coverage; none is full.
class ProfiledRows {
 public:
  ProfiledRows(web::ProfileTransform transform, bool grey, bool coverage, int width)
      : transform_(std::move(transform)), grey_(grey), coverage_(coverage) {
    const std::size_t w = static_cast<std::size_t>(width);
    rgba16_.resize(w * 4);
    rgb16_.resize(w * 3);
  }
  template <typename Sample>
  std::span<const std::uint16_t> row(std::span<const Sample> rgba) {
    constexpr unsigned kWiden = sizeof(Sample) == 1 ? 257 : 1;  // coverage to 16 bits
    const std::size_t pixels = std::min(rgba.size() / 4, rgba16_.size() / 4);
    const std::size_t bands = grey_ ? 1 : 3;
    std::vector<Sample> colour(pixels * bands);
    for (std::size_t x = 0; x < pixels; ++x)
      for (std::size_t c = 0; c < bands; ++c) colour[x * bands + c] = rgba[x * 4 + c];
    transform_.row(colour.data(), rgb16_.data(), static_cast<int>(pixels));
    for (std::size_t x = 0; x < pixels; ++x) {
      for (std::size_t c = 0; c < 3; ++c) rgba16_[x * 4 + c] = rgb16_[x * 3 + c];
      rgba16_[x * 4 + 3] = coverage_ ? static_cast<std::uint16_t>(rgba[x * 4 + 3] * kWiden) : 65535;
    }
    return {rgba16_.data(), pixels * 4};
  }

 private:
  web::ProfileTransform transform_;
  bool grey_, coverage_;
  std::vector<std::uint16_t> rgba16_, rgb16_;
};

// A PNG's rows into a fitter of its size, begun when the header is known; through its
// profile, when it has one.
class FitterSink : public web::PngSink {
 public:
  explicit FitterSink(imaging::Fit fit) : fit_(fit) {}
  bool begin(const web::PngHeader& header) override {
    if (!header.profile.empty()) {
      auto transform = web::ProfileTransform::make(header.profile, header.grey, header.sixteen);
      if (!transform) return false;
      profiled_.emplace(std::move(*transform), header.grey, header.coverage, header.width);
    }
    fitter_.emplace(header.width, header.height, fit_);
    return true;
  }
  void row8(std::span<const std::uint8_t> rgba) override {
    if (!profiled_) return fitter_->add_row(rgba);
    fitter_->add_row16(profiled_->row(rgba));
  }
  void row16(std::span<const std::uint16_t> rgba) override {
    if (!profiled_) return fitter_->add_row16(rgba);
    fitter_->add_row16(profiled_->row(rgba));
  }
  std::optional<imaging::RgbaFitter>& fitter() { return fitter_; }

 private:
  imaging::Fit fit_;
  std::optional<imaging::RgbaFitter> fitter_;
  std::optional<ProfiledRows> profiled_;
};

// A JPEG's embedded profile as a transform of its 8-bit samples, when it has one that
// Little CMS reads, of its colour space (one component grey, three RGB).
struct JpegTransform {
  web::ProfileTransform transform;
  bool grey;
};
std::optional<JpegTransform> jpeg_transform(const std::uint8_t* file, std::size_t n) {
  const std::optional<web::JpegColour> colour = web::read_jpeg_colour(bytes(file, n));
  if (!colour || colour->profile.empty()) return std::nullopt;
  if (colour->components != 1 && colour->components != 3) return std::nullopt;
  const bool grey = colour->components == 1;
  std::optional<web::ProfileTransform> transform =
      web::ProfileTransform::make(colour->profile, grey, false);
  if (!transform) return std::nullopt;
  return JpegTransform{std::move(*transform), grey};
}

// The rows of the image begun through its file's profile (zirn_fit_profile), if it has one.
std::optional<ProfiledRows> fit_profiled;

// The converter's bound: larger images are refused before they are decoded.
constexpr std::uint64_t kMostPixels = 300'000'000;

std::string last_refusal;

}  // namespace

extern "C" {

int zirn_decode_picture(const std::uint8_t* data, std::size_t n, int screen, std::uint8_t* rgba) {
  const picture::Frame frame = shown(data, n, screen);
  for (const std::uint8_t colour : frame.pixels) {
    const picture::Rgb c = picture::colour_rgb(colour);
    *rgba++ = c.r;
    *rgba++ = c.g;
    *rgba++ = c.b;
    *rgba++ = 255;
  }
  return frame.width;
}

int zirn_fit_begin(int width, int height, int fit) {
  fitter.reset();
  fit_profiled.reset();
  if (width < 1 || height < 1 || fit < 0 || fit > 2) return 0;
  fitter.emplace(width, height, static_cast<imaging::Fit>(fit));
  image_width = width;
  return 1;
}

void zirn_fit_rows(const std::uint8_t* rgba, int rows) {
  if (!fitter || rgba == nullptr) return;
  const std::size_t row = static_cast<std::size_t>(image_width) * 4;
  for (int y = 0; y < rows; ++y) {
    const std::span<const std::uint8_t> r = bytes(rgba + static_cast<std::size_t>(y) * row, row);
    if (fit_profiled)
      fitter->add_row16(fit_profiled->row(r));
    else
      fitter->add_row(r);
  }
}

int zirn_jpeg_profile(const std::uint8_t* file, std::size_t n) {
  return jpeg_transform(file, n) ? 1 : 0;
}

int zirn_fit_profile(const std::uint8_t* file, std::size_t n) {
  fit_profiled.reset();
  std::optional<JpegTransform> jpeg = jpeg_transform(file, n);
  if (!fitter || !jpeg) return 0;
  fit_profiled.emplace(std::move(jpeg->transform), jpeg->grey, false, image_width);
  return 1;
}

int zirn_fit_end(int dither, std::uint8_t* out) {
  std::optional<imaging::RgbaFitter> done;
  done.swap(fitter);
  fit_profiled.reset();
  if (!done || out == nullptr || dither < 0 || dither > 2 || !done->complete()) return 0;
  const picture::Frame frame =
      imaging::reduce_colours(done->finish(), static_cast<imaging::Dither>(dither));
  const std::vector<std::uint8_t> picture = picture::encode_picture(frame);
  std::memcpy(out, picture.data(), picture.size());
  return 1;
}

int zirn_png_to_picture(const std::uint8_t* file, std::size_t n, int fit, int dither,
                        std::uint8_t* out) {
  last_refusal.clear();
  if (out == nullptr || fit < 0 || fit > 2 || dither < 0 || dither > 2) return -3;
  FitterSink sink(static_cast<imaging::Fit>(fit));
  const auto read = web::read_png(bytes(file, n), kMostPixels, sink);
  if (!read) {
    last_refusal = read.failure().text;
    switch (read.failure().why) {
      case web::PngRefusal::kNotPng:
      case web::PngRefusal::kOwnColour:
        return 0;
      case web::PngRefusal::kDamaged:
        return -1;
      case web::PngRefusal::kTooLarge:
        return -2;
    }
  }
  const picture::Frame frame =
      imaging::reduce_colours(sink.fitter()->finish(), static_cast<imaging::Dither>(dither));
  const std::vector<std::uint8_t> picture = picture::encode_picture(frame);
  std::memcpy(out, picture.data(), picture.size());
  return 1;
}

const char* zirn_refusal() { return last_refusal.c_str(); }

std::size_t zirn_picture_to_png(const std::uint8_t* data, std::size_t n, int screen, int scale) {
  last_png.clear();
  if (scale < 1 || scale > 8) return 0;
  picture::Png png = picture::encode_png(shown(data, n, screen), scale);
  if (!png) return 0;
  last_png = png.release();
  return last_png.size();
}

const char* zirn_png_data() { return last_png.data(); }

int zirn_could_be_image(const std::uint8_t* head, std::size_t n) {
  return picture::could_be_image(bytes(head, n)) ? 1 : 0;
}
int zirn_is_other_image(const std::uint8_t* head, std::size_t n) {
  return picture::is_other_image(bytes(head, n)) ? 1 : 0;
}

}  // extern "C"
