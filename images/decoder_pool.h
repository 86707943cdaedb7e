// The converter's side of decoding apart: the forking process (zirn-convert-decoder,
// beside the image module) started once, each request sent to it with the input's
// descriptor and a fresh channel, and the reply read back and judged. A worker that
// crashed, ran out of its memory or its CPU time, or broke the channel is that input's
// failure, in one line.
#pragma once

#include <mutex>
#include <string>

#include "convert/image_library.h"
#include "convert/options.h"
#include "convert/result.h"
#include "imaging/dither.h"
#include "posix/unique_fd.h"

namespace images {

struct PoolSettings {
  int jobs = 1, threads = 1;
  bool allow_untrusted = false;
  int max_memory = 256;  // MiB
  int max_seconds = 60;
};

class DecoderPool {
 public:
  explicit DecoderPool(const PoolSettings& settings) : settings_(settings) {}
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;
  // Closes the socket: the forking process then ends, and with it every worker.
  ~DecoderPool() = default;

  // Takes the forking process's socket (-1 when it did not start); the reason when
  // there is none.
  [[nodiscard]] convert::Status start(int socket);

  [[nodiscard]] convert::Result<convert::ImageHeader> identify(const convert::ImageSource& source);
  [[nodiscard]] convert::Result<imaging::LinearImage> load_fitted(
      const convert::ImageSource& source, const convert::ImageHeader& header, convert::Fit fit);

 private:
  struct Answer;
  [[nodiscard]] Answer ask(const convert::ImageSource& source, const struct Request& request);

  PoolSettings settings_;
  posix::UniqueFd socket_;
  std::mutex sending_;
};

}  // namespace images
