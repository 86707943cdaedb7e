// Scaling a frame: pixel repetition, centre sampling, area averaging.
#include "picture/scale.h"

#include <algorithm>

namespace picture {

// Turns a frame of colour numbers into an image of a requested size. scale_frame takes one of
// three paths: centre sampling, which keeps colour numbers, or one of two area averages that give
// RGB, one for whole-number ratios and one for the rest. The variant alternative it emplaces
// records which kind came out, and pixel() uses it to read either back as RGB. pixel() checks no
// bounds, so x and y must lie within width and height.
Rgb ScaledImage::pixel(int x, int y) const {
  const std::size_t at =
      static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  if (const auto* indexed = std::get_if<Indexed>(&pixels)) return colour_rgb(indexed->colours[at]);
  const std::vector<std::uint8_t>& bytes = std::get<Blended>(pixels).rgb;
  return Rgb{bytes[3 * at], bytes[3 * at + 1], bytes[3 * at + 2]};
}

int integer_factor(const Frame& frame, int width, int height) {
  if (frame.width <= 0 || frame.height <= 0) return 0;
  // Rounds down, so both sides are multiplied back: 640x480 to 1300x960 gives k = 2, but 1280 is
  // not 1300 and the answer is 0.
  const int k = width / frame.width;
  return k >= 1 && width == k * frame.width && height == k * frame.height ? k : 0;
}

ScaledImage scale_frame(const Frame& frame, int width, int height, Shrink how) {
  const bool exact_colours = how == Shrink::exact_colours;
  ScaledImage out;
  // An empty frame or target gives a 0x0 indexed image, and the divisions below never meet a zero.
  if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const bool shrink = width < frame.width || height < frame.height;
  if (!shrink || exact_colours) {
    std::vector<std::uint8_t>& colours = out.pixels.emplace<ScaledImage::Indexed>().colours;
    colours.resize(count);
    // The rows share one column map. From 4 to 2 columns, x = 0 gives 1 * 4 / 4 = 1 and x = 1
    // gives 3.
    std::vector<int> source_x(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)  // the pixel whose area holds the target's centre
      source_x[static_cast<std::size_t>(x)] =
          static_cast<int>((2LL * x + 1) * frame.width / (2LL * width));
    std::uint8_t* dst = colours.data();
    for (int y = 0; y < height; ++y) {
      const int sy = static_cast<int>((2LL * y + 1) * frame.height / (2LL * height));
      const std::uint8_t* row = frame.row(sy);
      for (int x = 0; x < width; ++x) *dst++ = row[source_x[static_cast<std::size_t>(x)]];
    }
    return out;
  }
  // Area averaging: target pixel (x, y) covers source [x*W/w, (x+1)*W/w) in each axis,
  // weighted by overlap, in units of 1/(w*h) source pixels.
  std::vector<std::uint8_t>& rgb = out.pixels.emplace<ScaledImage::Blended>().rgb;
  rgb.resize(3 * count);
  if (frame.width % width == 0 && frame.height % height == 0) {
    // Whole blocks of kx x ky source pixels, all weighted alike (thumbnails at 256 and 128):
    // the same averages, summed block by block.
    const int kx = frame.width / width, ky = frame.height / height;
    // Adding half of total before dividing rounds to nearest: a 2x2 block with two full pixels
    // gives (510 + 2) / 4 = 128.
    const int total = kx * ky;
    std::uint8_t* to = rgb.data();
    std::vector<int> sums(3 * static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      std::fill(sums.begin(), sums.end(), 0);
      for (int sy = y * ky; sy < (y + 1) * ky; ++sy) {
        const std::uint8_t* row = frame.row(sy);
        for (int sx = 0; sx < frame.width; ++sx) {
          const Rgb c = colour_rgb(row[sx]);
          int* sum = &sums[3 * static_cast<std::size_t>(sx / kx)];
          sum[0] += c.r;
          sum[1] += c.g;
          sum[2] += c.b;
        }
      }
      for (const int sum : sums) *to++ = static_cast<std::uint8_t>((sum + total / 2) / total);
    }
    return out;
  }
  const long long fw = frame.width, fh = frame.height;
  std::uint8_t* dst = rgb.data();
  for (int y = 0; y < height; ++y) {
    const long long y0 = y * fh, y1 = (y + 1) * fh;  // in source units * height
    for (int x = 0; x < width; ++x) {
      // From 3 to 2 columns a source pixel is 2 units wide and a target pixel 3: x = 0 spans 0 to
      // 3 and weighs columns 0 and 1 by 2 and 1, x = 1 spans 3 to 6 and weighs columns 1 and 2 by
      // 1 and 2.
      const long long x0 = x * fw, x1 = (x + 1) * fw;
      long long r = 0, g = 0, b = 0, total = 0;
      for (long long sy = y0 / height; sy * height < y1; ++sy) {
        const long long wy = std::min(y1, (sy + 1) * height) - std::max(y0, sy * height);
        for (long long sx = x0 / width; sx * width < x1; ++sx) {
          const long long wx = std::min(x1, (sx + 1) * width) - std::max(x0, sx * width);
          const Rgb c = colour_rgb(frame.at(static_cast<int>(sx), static_cast<int>(sy)));
          const long long w = wx * wy;
          r += c.r * w;
          g += c.g * w;
          b += c.b * w;
          // Ends at fw * fh for each target pixel, so it is never zero.
          total += w;
        }
      }
      *dst++ = static_cast<std::uint8_t>((r + total / 2) / total);
      *dst++ = static_cast<std::uint8_t>((g + total / 2) / total);
      *dst++ = static_cast<std::uint8_t>((b + total / 2) / total);
    }
  }
  return out;
}

}  // namespace picture
