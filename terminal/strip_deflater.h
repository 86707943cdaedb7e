// A PNG's rows deflated in strips on several threads, each strip handed on as soon as it
// and every one before it are done: the terminal is sent the first strips while the later
// ones are still compressed.
//
// The rows are cut into strips of kStripBytes (the last takes the rest). Each strip is
// raw deflate of its own by picture::RunDeflate (runs of a byte only: a row repeated by
// filter Up is a run of zeros, and the eight colours' bytes are left to Huffman coding),
// ended by an empty stored block on a byte boundary, as zlib's sync flush ends, so that
// the strips joined are one deflate stream; the last ends it. The zlib header goes first,
// and the Adler-32 of the whole, combined from the strips', last. On the benchmarks' mix
// this makes as many bytes as zlib's run-length strategy at its fastest level, in a third
// of its time (bench/png_levels.cc).
//
// A strip's bytes depend on its rows alone, never on which thread made it: the same rows,
// the same stream. The calling thread compresses strips too, and writes out each in turn;
// up to kHelpers threads of its own help, started with every signal blocked (signals are
// the writing thread's: terminal/drawing_pipe.h). Without threads to be had, the calling
// thread does every strip. One deflate() at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "picture/png.h"

namespace terminal {

class StripDeflater final : public picture::RowDeflater {
 public:
  static constexpr std::size_t kStripBytes = 32 * 1024;
  // Two helpers: the calling thread writes each strip to the terminal too
  // (DrawingPipe::draw_here), and while it waits on a full terminal two threads go on
  // compressing. With three, waking them costs more than they save on a picture's few
  // strips (zirn_compare kitty, five runs each: CPU per picture highest with three).
  static constexpr int kHelpers = 2;

  // `helpers` threads at most (none: the calling thread alone), started at the first
  // deflate().
  explicit StripDeflater(int helpers = kHelpers);
  ~StripDeflater() override;
  StripDeflater(const StripDeflater&) = delete;
  StripDeflater& operator=(const StripDeflater&) = delete;

  [[nodiscard]] base::Result<base::Done, base::Reason> deflate(
      std::span<const std::uint8_t> rows, const picture::ByteOut& out) override;

 private:
  class Stream;  // one thread's encoder, kept from strip to strip
  struct Strip {
    std::string bytes;  // its deflate, once done
    std::uint32_t adler = 1;
    bool done = false, failed = false;
  };

  void start();
  void help();  // a helper thread
  // Claims the next strip of the job and compresses it, outside the lock; false when none
  // is left to claim. Called with `lock` held, and returns with it held.
  bool compress_next(std::unique_lock<std::mutex>& lock, Stream& stream);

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
  std::unique_ptr<Stream> own_;  // the calling thread's
  std::vector<std::thread> helpers_;
};

}  // namespace terminal
