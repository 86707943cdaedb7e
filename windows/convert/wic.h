// Images through Windows Imaging Component: what the system's codecs read (PNG, JPEG, GIF,
// TIFF, BMP, ICO, JPEG XR, and whatever codecs are installed: HEIF, WebP...), fitted into
// the picture's 512 x 480 pixels by the same image maths as the Linux build (imaging/), fed
// the decoded 8-bit RGBA rows; and the picture written in the formats whose encoders every
// Windows has (BMP, TIFF, GIF, JPEG).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "convert/result.h"
#include "imaging/dither.h"
#include "imaging/fit.h"
#include "picture/frame.h"

namespace winconvert {

struct ImageHeader {
  int width = 0, height = 0;  // upright: after the orientation is applied
  int orientation = 1;        // EXIF orientation, 1-8
  std::string format;         // the container's name: "PNG", "JPEG"...
};

// The system's imaging factory, on a thread whose COM is started for it.
class Images {
 public:
  // Starts COM on this thread (multithreaded) and makes the factory, or says why not.
  [[nodiscard]] static convert::Result<std::unique_ptr<Images>> start();
  ~Images();
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  // The image's header, without its pixels decoded. not_image when no codec knows it.
  [[nodiscard]] convert::Result<ImageHeader> identify(std::span<const std::uint8_t> bytes);
  // The image's first frame fitted into the picture, in linear light: what the Linux build's
  // library gives for the same 8-bit pixels.
  [[nodiscard]] convert::Result<imaging::LinearImage> fitted(std::span<const std::uint8_t> bytes,
                                                             const ImageHeader& header,
                                                             imaging::Fit fit);
  // The frame, each pixel scale x scale, as `suffix` names ("bmp", "tif", "gif", "jpg");
  // refused for a format the system has no encoder for.
  [[nodiscard]] convert::Result<std::string> encode(const picture::Frame& frame, int scale,
                                                    std::string_view suffix);

 private:
  struct State;
  explicit Images(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The suffixes encode writes.
[[nodiscard]] bool encodes(std::string_view suffix);

}  // namespace winconvert
