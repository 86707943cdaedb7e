// Test images through libvips.
#include "tests/support/images.h"

#include <vips/vips.h>

#include <stdexcept>
#include <vector>

namespace zirn_test {

void start_image_library() {
  static const bool started = [] {
    if (vips_init("zirn_tests") != 0) return false;
    // libvips loads every module of the system's folder, and where zirn's package is
    // installed that holds our own picture loader (vips/), which claims a picture's
    // 92,160 bytes. The converter never reads through it (images/vips_library.cc blocks
    // it with every loader not known safe), so neither do the tests.
    vips_operation_block_set("VipsForeignLoadZirn", TRUE);
    return true;
  }();
  if (!started) throw std::runtime_error("libvips did not start");
}

std::string encode_image(const Pixels& p, const std::string& suffix) {
  start_image_library();
  const std::size_t samples = static_cast<std::size_t>(p.width) *
                              static_cast<std::size_t>(p.height) *
                              static_cast<std::size_t>(p.bands);
  // Just one of the two buffers gets a size; the other stays empty.
  std::vector<std::uint16_t> wide(p.sixteen ? samples : 0);
  std::vector<std::uint8_t> narrow(p.sixteen ? 0 : samples);
  // The index follows bands, then x, then y, the interleaved order libvips reads: in a 10-wide RGB
  // image, band 2 of pixel (4, 1) is sample (10 + 4) * 3 + 2 = 44.
  std::size_t i = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int b = 0; b < p.bands; ++b, ++i) {
        const int v = p.value(x, y, b);
        if (p.sixteen)
          wide[i] = static_cast<std::uint16_t>(v);
        else
          narrow[i] = static_cast<std::uint8_t>(v);
      }
  // The size argument is in bytes, hence samples * 2 for 16-bit data.
  VipsImage* image = p.sixteen
                         ? vips_image_new_from_memory_copy(wide.data(), samples * 2, p.width,
                                                           p.height, p.bands, VIPS_FORMAT_USHORT)
                         : vips_image_new_from_memory_copy(narrow.data(), samples, p.width,
                                                           p.height, p.bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) throw std::runtime_error("vips image");
  const bool grey = p.bands < 3;
  // Raw memory says nothing about colour, so the meaning of the bands is set by hand.
  image->Type = p.sixteen ? (grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16)
                          : (grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  if (p.orientation != 0) vips_image_set_int(image, VIPS_META_ORIENTATION, p.orientation);
  void* buffer = nullptr;
  std::size_t length = 0;
  const int status = vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, nullptr);
  // Released before the status check, so the throw below does not leak it.
  g_object_unref(image);
  if (status != 0) throw std::runtime_error(std::string("vips save: ") + vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

std::string encode_flat(int width, int height, int bands, int value, const std::string& suffix) {
  start_image_library();
  VipsImage* black = nullptr;
  VipsImage* lit = nullptr;
  VipsImage* narrow = nullptr;
  VipsImage* image = nullptr;
  const VipsInterpretation type = bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  void* buffer = nullptr;
  std::size_t length = 0;
  // Zeros become 0 * 1.0 + value, are cast back from float to 8 bits, then tagged with a colour
  // meaning. The chain stops at the first failure and later pointers stay null, which the release
  // loop relies on.
  const bool saved =
      vips_black(&black, width, height, "bands", bands, nullptr) == 0 &&
      vips_linear1(black, &lit, 1.0, static_cast<double>(value), nullptr) == 0 &&
      vips_cast_uchar(lit, &narrow, nullptr) == 0 &&
      vips_copy(narrow, &image, "interpretation", type, nullptr) == 0 &&
      vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, nullptr) == 0;
  for (VipsImage* i : {black, lit, narrow, image})
    if (i != nullptr) g_object_unref(i);
  if (!saved) throw std::runtime_error(std::string("vips save: ") + vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

std::optional<RgbImage> decode_image(const std::string& bytes) {
  start_image_library();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (image == nullptr) return std::nullopt;
  VipsImage* srgb = nullptr;
  VipsImage* rgb = nullptr;
  // Converting first gives grey input three colour bands; taking bands 0 to 2 then drops any
  // alpha.
  const bool ok = vips_colourspace(image, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
                  vips_extract_band(srgb, &rgb, 0, "n", 3, nullptr) == 0;
  std::optional<RgbImage> out;
  if (ok) {
    RgbImage r;
    r.width = rgb->Xsize;
    r.height = rgb->Ysize;
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(rgb, &size);
    if (memory != nullptr) {
      const auto* p = static_cast<const std::uint8_t*>(memory);
      r.rgb.assign(p, p + size);
      g_free(memory);
      out = std::move(r);
    }
  }
  for (VipsImage* i : {rgb, srgb, image})
    if (i != nullptr) g_object_unref(i);
  return out;
}

}  // namespace zirn_test

#ifdef ZIRN_SANITIZED
// The libraries' own leaks, not ours: the HEIF encoder's (x265 keeps a buffer for the
// process), and libxml2's, which loses an entity's value when a drawing's DOCTYPE ends
// early (the SVG tests read such drawings in the tests' own process). LeakSanitizer calls
// this by name.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:xmlParseEntityValue\n";
}
#endif
