// Images in any format the image library reads (libvips), as linear light fitted into the
// picture's 512 x 480 pixels: EXIF orientation applied, colour profiles converted to
// sRGB, transparency laid over black, resampled with a Lanczos filter in linear light.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "convert/dither.h"
#include "convert/options.h"

namespace convert {

// Starts the image library for the process; ends it when it goes. `jobs`: how many
// images are worked on at once (each then gets one thread of the library's own).
class ImageLibrary {
 public:
  ImageLibrary(const char* argv0, int jobs);
  ~ImageLibrary();
  ImageLibrary(const ImageLibrary&) = delete;
  ImageLibrary& operator=(const ImageLibrary&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

// Whether the bytes start with the signature of a format the library reads.
[[nodiscard]] bool is_image(std::span<const std::uint8_t> bytes);

struct LoadedImage {
  std::optional<LinearImage> image;  // 512 x 480
  std::string error;                 // why not, when not
};

// The image in `bytes` fitted into 512 x 480. An image of exactly that size is not
// resampled at all.
[[nodiscard]] LoadedImage load_fitted(std::span<const std::uint8_t> bytes, Fit fit);

}  // namespace convert
