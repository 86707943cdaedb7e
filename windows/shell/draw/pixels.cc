// The handler's thumbnails and the viewer's client area, as 32-bit pixels.
#include "windows/shell/draw/pixels.h"

#include <algorithm>
#include <cstddef>

#include "picture/format.h"
#include "picture/signature.h"

namespace draw {
namespace {

void put(std::uint8_t* at, picture::Rgb c) {
  at[0] = c.b;
  at[1] = c.g;
  at[2] = c.r;
  at[3] = 255;
}

// Widens both sides before multiplying, so a large area cannot overflow int. view also uses it as
// the index of a row's first pixel.
std::size_t count(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// `size` scaled by num / den, rounded to nearest, at least 1.
int scaled(int size, int num, int den) {
  // Adding half of den before the division rounds to nearest: 5 scaled by 2 / 3 is (10 + 1) / 3 =
  // 3. A thin result such as 1 scaled by 1 / 4 comes to 0 and is raised to 1.
  const long long v = (static_cast<long long>(size) * num + den / 2) / den;
  return static_cast<int>(std::max(1LL, v));
}

}  // namespace

Size thumbnail_size(int size) {
  using picture::kHeight, picture::kWidth;
  // The empty size is what thumbnail refuses below.
  if (size <= 0) return {};
  if (size >= kWidth && size >= kHeight) return {kWidth, kHeight};
  // The picture is wider than tall: its width is the side that fits.
  return {size, scaled(size, kHeight, kWidth)};
}

base::Result<Pixels, base::Reason> thumbnail(std::span<const std::uint8_t> bytes, int size) {
  // The length is checked first because the signature check and the decoding both read from bytes
  // without testing it again.
  if (bytes.size() != picture::kPictureBytes)
    return base::Reason{"not a picture: its size is not 92,160 bytes"};
  if (picture::is_other_image(bytes.first(picture::kSignatureBytes)))
    return base::Reason{"not a picture: it begins as another image format does"};
  const Size fitted = thumbnail_size(size);
  if (fitted.width <= 0) return base::Reason{"no thumbnail is 0 pixels"};
  const picture::Frame frame = picture::decode_picture(bytes);
  return pixels_of(
      picture::scale_frame(frame, fitted.width, fitted.height, picture::Shrink::averaged));
}

Placement place(Size area) {
  using picture::kHeight, picture::kWidth;
  if (area.width <= 0 || area.height <= 0) return {};
  Placement p;
  // Integer division rounds down, so the factor is 0 as soon as either side is smaller than the
  // picture's.
  p.factor = std::min(area.width / kWidth, area.height / kHeight);
  if (p.factor >= 1) {
    p.width = p.factor * kWidth;
    p.height = p.factor * kHeight;
  } else if (static_cast<long long>(area.width) * kHeight <=
             static_cast<long long>(area.height) * kWidth) {
    // The cross products compare the two ratios without the loss of a division.
    p.width = area.width;  // the width limits it
    p.height = std::min(area.height, scaled(area.width, kHeight, kWidth));
  } else {
    p.height = area.height;
    p.width = std::min(area.width, scaled(area.height, kWidth, kHeight));
  }
  // An odd pixel left over goes to the right or bottom: 7 spare columns put 3 on the left and 4 on
  // the right.
  p.x = (area.width - p.width) / 2;
  p.y = (area.height - p.height) / 2;
  return p;
}

Pixels view(const picture::Frame& frame, Size area) {
  Pixels out;
  if (area.width <= 0 || area.height <= 0) return out;
  out.width = area.width;
  out.height = area.height;
  out.bgra.assign(4 * count(area.width, area.height), 0);
  // The fill left alpha at 0 too, so each fourth byte is set here, margins included.
  for (std::size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;  // opaque black
  const Placement p = place(area);
  const picture::ScaledImage image =
      picture::scale_frame(frame, p.width, p.height, picture::Shrink::averaged);
  // place keeps the picture inside the area, so these rows stay within the buffer.
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* row =
        out.bgra.data() + 4 * (count(area.width, p.y + y) + static_cast<std::size_t>(p.x));
    for (int x = 0; x < image.width; ++x)
      put(row + 4 * static_cast<std::size_t>(x), image.pixel(x, y));
  }
  return out;
}

Pixels pixels_of(const picture::ScaledImage& image) {
  Pixels out;
  out.width = image.width;
  out.height = image.height;
  out.bgra.resize(4 * count(image.width, image.height));
  // One running pointer is enough, as rows follow each other without padding.
  std::uint8_t* at = out.bgra.data();
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x, at += 4) put(at, image.pixel(x, y));
  return out;
}

}  // namespace draw
