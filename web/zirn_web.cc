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

#include "imaging/dither.h"
#include "imaging/fit.h"
#include "imaging/place.h"
#include "picture/format.h"
#include "picture/png.h"
#include "picture/signature.h"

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
