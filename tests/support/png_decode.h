// Decoding PNG files and bytes to RGB with libpng, for comparing what zirn drew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zirn_test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // R G B per pixel, row-major
  std::uint32_t at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

std::optional<RgbImage> decode_png(const std::string& bytes);
std::optional<RgbImage> decode_png_file(const std::string& path);
// Runs a command with the shell, for the external decoders; true on status 0.
bool run_command(const std::string& command);

}  // namespace zirn_test
