// libFuzzer target: the picture decoder on any bytes, as the viewer and the converter
// read a file. The frame is always 512 x 480 colour numbers 0-7; encoding it gives the
// first 92,160 bytes back (missing ones as zero); its PNG can always be made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "picture/format.h"
#include "picture/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const picture::Frame frame = picture::decode_picture(bytes);
  if (frame.width != picture::kWidth || frame.height != picture::kHeight) std::abort();
  for (std::uint8_t c : frame.pixels)
    if (c >= picture::kColourCount) std::abort();
  std::vector<std::uint8_t> want(
      bytes.begin(), bytes.begin() + static_cast<long>(std::min(size, picture::kPictureBytes)));
  want.resize(picture::kPictureBytes, 0);
  if (picture::encode_picture(frame) != want) std::abort();
  if (!picture::encode_png(frame, 1)) std::abort();
  return 0;
}
