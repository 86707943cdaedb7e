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
#include <vector>

#include "imaging/dither.h"
#include "imaging/fit.h"
#include "imaging/place.h"
#include "picture/format.h"
#include "picture/png.h"
#include "picture/signature.h"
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

// A PNG's rows into a fitter of its size, begun when the header is known; through its
// profile, when it has one, as the converter applies it: the colour to 16-bit sRGB, the
// file's coverage beside it widened to 16 bits (8-bit v as v * 257, exact); none is full.
class FitterSink : public web::PngSink {
 public:
  explicit FitterSink(imaging::Fit fit) : fit_(fit) {}
  bool begin(const web::PngHeader& header) override {
    if (!header.profile.empty()) {
      transform_ = web::ProfileTransform::make(header.profile, header.grey, header.sixteen);
      if (!transform_) return false;
      grey_ = header.grey;
      coverage_ = header.coverage;
    }
    fitter_.emplace(header.width, header.height, fit_);
    const std::size_t w = static_cast<std::size_t>(header.width);
    rgba16_.resize(transform_ ? w * 4 : 0);
    rgb16_.resize(transform_ ? w * 3 : 0);
    return true;
  }
  void row8(std::span<const std::uint8_t> rgba) override {
    if (!transform_) return fitter_->add_row(rgba);
    std::vector<std::uint8_t> colour(rgba.size() / 4 * (grey_ ? 1 : 3));
    through_profile(rgba, colour);
  }
  void row16(std::span<const std::uint16_t> rgba) override {
    if (!transform_) return fitter_->add_row16(rgba);
    std::vector<std::uint16_t> colour(rgba.size() / 4 * (grey_ ? 1 : 3));
    through_profile(rgba, colour);
  }
  std::optional<imaging::RgbaFitter>& fitter() { return fitter_; }

 private:
  template <typename Sample>
  void through_profile(std::span<const Sample> rgba, std::vector<Sample>& colour) {
    constexpr unsigned kWiden = sizeof(Sample) == 1 ? 257 : 1;  // coverage to 16 bits
    const std::size_t pixels = rgba.size() / 4, bands = grey_ ? 1 : 3;
    for (std::size_t x = 0; x < pixels; ++x)
      for (std::size_t c = 0; c < bands; ++c) colour[x * bands + c] = rgba[x * 4 + c];
    transform_->row(colour.data(), rgb16_.data(), static_cast<int>(pixels));
    for (std::size_t x = 0; x < pixels; ++x) {
      for (std::size_t c = 0; c < 3; ++c) rgba16_[x * 4 + c] = rgb16_[x * 3 + c];
      rgba16_[x * 4 + 3] = coverage_ ? static_cast<std::uint16_t>(rgba[x * 4 + 3] * kWiden) : 65535;
    }
    fitter_->add_row16(rgba16_);
  }

  imaging::Fit fit_;
  std::optional<imaging::RgbaFitter> fitter_;
  std::optional<web::ProfileTransform> transform_;
  bool grey_ = false, coverage_ = false;
  std::vector<std::uint16_t> rgba16_, rgb16_;
};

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
  if (width < 1 || height < 1 || fit < 0 || fit > 2) return 0;
  fitter.emplace(width, height, static_cast<imaging::Fit>(fit));
  image_width = width;
  return 1;
}

void zirn_fit_rows(const std::uint8_t* rgba, int rows) {
  if (!fitter || rgba == nullptr) return;
  const std::size_t row = static_cast<std::size_t>(image_width) * 4;
  for (int y = 0; y < rows; ++y)
    fitter->add_row(bytes(rgba + static_cast<std::size_t>(y) * row, row));
}

int zirn_fit_end(int dither, std::uint8_t* out) {
  std::optional<imaging::RgbaFitter> done;
  done.swap(fitter);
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
