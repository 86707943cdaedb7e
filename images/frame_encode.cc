// A picture's frame written in a format of the library's own: its pixels as 8-bit RGB in
// memory, saved to a buffer by the saver the suffix names.
#include <string>
#include <vector>

#include "images/image_in.h"
#include "images/vips_library.h"
#include "picture/format.h"

namespace images {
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
