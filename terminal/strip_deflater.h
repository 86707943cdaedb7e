// A PNG's rows deflated in strips on several threads, each strip handed on as soon as it
// and every one before it are done: the terminal is sent the first strips while the later
// ones are still compressed.
//
// The rows are cut into strips: kFirstStripBytes, then kStripBytes each (the last takes
// the rest). Each strip is raw deflate of its own by picture::RunDeflate (runs of a byte
// only: a row repeated by filter Up is a run of zeros, and the eight colours' bytes are
// left to Huffman coding), ended by an empty stored block on a byte boundary, as zlib's
// sync flush ends, so that the strips joined are one deflate stream; the last ends it.
// The zlib header goes first, and the Adler-32 of the whole, combined from the strips',
// last. On the benchmarks' mix this makes as many bytes as zlib's run-length strategy at
// its fastest level, in a third of its time (bench/png_levels.cc).
//
// A strip's bytes depend on its rows alone, never on which thread made it: the same rows,
// the same stream. The calling thread compresses the first strip, and any strip it needs
// next that no helper has taken, and writes out each in turn; up to kHelpers threads of
// its own make the others, started with every signal blocked (signals are the writing
// thread's: terminal/drawing_pipe.h). Without threads to be had, the calling thread does
// every strip. One deflate() at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "picture/png.h"
#include "picture/run_deflate.h"

namespace terminal {

class StripDeflater final : public picture::RowDeflater {
 public:
  // The first strip is short: the terminal has its first bytes after a quarter of a
  // strip's deflate, the others are compressed while they go.
  static constexpr std::size_t kFirstStripBytes = 8 * 1024;
  static constexpr std::size_t kStripBytes = 32 * 1024;
  // How many strips `size` bytes of rows make, and where strip `index` starts.
  [[nodiscard]] static std::size_t strip_count(std::size_t size) {
    return size <= kFirstStripBytes ? 1 : 2 + (size - kFirstStripBytes - 1) / kStripBytes;
  }
  [[nodiscard]] static std::size_t strip_start(std::size_t index) {
    return index == 0 ? 0 : kFirstStripBytes + (index - 1) * kStripBytes;
  }
  // Three helpers: the calling thread writes each strip to the terminal too
  // (DrawingPipe::draw_here) and compresses only the strip it waits for, so the helpers
  // make the rest. At twice the size a picture is some twenty strips of little output
  // each, and with two the writing thread waited on them.
  static constexpr int kHelpers = 3;

  // `helpers` threads at most (none: the calling thread alone), started at the first
  // deflate().
  explicit StripDeflater(int helpers = kHelpers);
  ~StripDeflater() override;
  StripDeflater(const StripDeflater&) = delete;
  StripDeflater& operator=(const StripDeflater&) = delete;

  [[nodiscard]] base::Result<base::Done, base::Reason> deflate(
      std::span<const std::uint8_t> rows, const picture::ByteOut& out) override;

 private:
  struct Strip {
    std::string bytes;  // its deflate, once done
    std::uint32_t adler = 1;
    bool done = false, failed = false;
  };

  void start();
  void help();  // a helper thread
  // Claims the next strip of the job and compresses it, outside the lock; false when none
  // is left to claim. Called with `lock` held, and returns with it held.
  bool compress_next(std::unique_lock<std::mutex>& lock, picture::RunDeflate& encoder);
  // Compresses strip `index`, claimed (counted in busy_), outside the lock; called with
  // `lock` held, and returns with it held.
  void compress(std::unique_lock<std::mutex>& lock, picture::RunDeflate& encoder,
                std::size_t index);

  std::mutex calls_;  // one deflate() at a time
  std::mutex mutex_;
  std::condition_variable work_;  // strips to claim, or the end
  std::condition_variable done_;  // a strip done
  std::span<const std::uint8_t> rows_;
  std::vector<Strip> strips_;  // kept from job to job for their buffers
  std::size_t count_ = 0;      // the job's strips (strips_ may hold more)
  std::size_t next_ = 0;       // the first strip nobody has claimed
  int busy_ = 0;               // helpers compressing a strip now
  bool stopping_ = false;
  int wanted_helpers_;
  bool started_ = false;
  // The calling thread's encoder; each helper has its own. Their buffers are kept from
  // strip to strip.
  picture::RunDeflate own_;
  std::vector<std::thread> helpers_;
};

}  // namespace terminal
