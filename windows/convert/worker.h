// Images are read in a process apart: zirn-convert-decoder.exe, beside the converter, one
// process for each look at an input's bytes (its header, then its pixels), started
// suspended inside a job object that the system holds to --max-memory (its committed
// memory), --max-seconds of CPU time and no processes of its own, killed with the job when
// the converter lets go of it, and after ten times --max-seconds by the clock. What comes
// back is the header or the fitted image, at most the picture's size; a decoder that runs
// out of memory or time, or crashes, is that input's one line, and the run goes on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/result.h"
#include "imaging/dither.h"
#include "imaging/fit.h"
#include "windows/convert/wic.h"

namespace winconvert {

// The bytes that pass between the converter and the decoder, both ways.
namespace wire {
// A request: 'I' (the header) or 'F' (the fitted image), the fit, the header for 'F', and
// the image's bytes after it.
[[nodiscard]] std::vector<std::uint8_t> request(char op, imaging::Fit fit,
                                                const ImageHeader& header,
                                                std::span<const std::uint8_t> image);
struct Request {
  char op = 'I';
  imaging::Fit fit = imaging::Fit::contain;
  ImageHeader header;
  std::span<const std::uint8_t> image;
};
[[nodiscard]] convert::Result<Request> read_request(std::span<const std::uint8_t> bytes);
// Replies: a failure, a header, or a fitted image.
[[nodiscard]] std::vector<std::uint8_t> reply(const convert::Failure& failure);
[[nodiscard]] std::vector<std::uint8_t> reply(const ImageHeader& header);
[[nodiscard]] std::vector<std::uint8_t> reply(const imaging::LinearImage& image);
[[nodiscard]] convert::Result<ImageHeader> read_header(std::span<const std::uint8_t> bytes);
[[nodiscard]] convert::Result<imaging::LinearImage> read_image(std::span<const std::uint8_t> bytes);
}  // namespace wire

// The decoder's exit status when it ran out of memory.
inline constexpr unsigned kDecoderOutOfMemory = 3;
inline constexpr const wchar_t* kDecoderFile = L"zirn-convert-decoder.exe";

class Decoder {
 public:
  Decoder(int max_memory_mib, int max_seconds)
      : max_memory_mib_(max_memory_mib), max_seconds_(max_seconds) {}
  [[nodiscard]] convert::Result<ImageHeader> identify(std::span<const std::uint8_t> image) const;
  [[nodiscard]] convert::Result<imaging::LinearImage> fitted(std::span<const std::uint8_t> image,
                                                             const ImageHeader& header,
                                                             imaging::Fit fit) const;

 private:
  // The decoder's whole reply to `request`, or why there is none.
  [[nodiscard]] convert::Result<std::vector<std::uint8_t>> call(
      const std::vector<std::uint8_t>& request) const;
  int max_memory_mib_;
  int max_seconds_;
};

}  // namespace winconvert
