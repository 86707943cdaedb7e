// The strips, their encoders and the helper threads.
#include "terminal/strip_deflater.h"

#define ZLIB_CONST
#include <libdeflate.h>
#include <pthread.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <system_error>

namespace terminal {

StripDeflater::StripDeflater(int helpers) : wanted_helpers_(helpers) {}

StripDeflater::~StripDeflater() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void StripDeflater::start() {
  started_ = true;
  const unsigned cores = std::thread::hardware_concurrency();
  const int helpers = std::min(wanted_helpers_, cores > 1 ? static_cast<int>(cores) - 1 : 0);
  // Every signal blocked in the new threads (they inherit the mask), so that each is
  // handled on the thread that writes.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    for (int i = 0; i < helpers; ++i) helpers_.emplace_back([this] { help(); });
  } catch (const std::system_error&) {
    // Fewer threads, or none: the calling thread does what they would have.
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void StripDeflater::help() {
  picture::RunDeflate encoder;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    (void)compress_next(lock, encoder);
  }
}

bool StripDeflater::compress_next(std::unique_lock<std::mutex>& lock,
                                  picture::RunDeflate& encoder) {
  if (next_ >= count_) return false;
  const std::size_t index = next_++;
  ++busy_;
  compress(lock, encoder, index);
  return true;
}

void StripDeflater::compress(std::unique_lock<std::mutex>& lock, picture::RunDeflate& encoder,
                             std::size_t index) {
  const std::size_t from = strip_start(index);
  const bool last = index + 1 == count_;
  const std::span<const std::uint8_t> strip =
      rows_.subspan(from, last ? rows_.size() - from : strip_start(index + 1) - from);
  Strip& s = strips_[index];  // this thread's alone until it is marked done
  lock.unlock();
  bool ok = false;
  try {
    // Raw deflate (the stream's header is written once, before the first strip), ended
    // on a byte boundary, or ending the stream when last.
    encoder.compress(strip, last, s.bytes);
    ok = true;
  } catch (const std::exception&) {  // no memory for the strip's bytes: the strip failed
  }
  // libdeflate's Adler-32 (the same sum) in vector instructions: zlib's is a byte at a
  // time, a tenth of the strip's time.
  const std::uint32_t adler = libdeflate_adler32(1, strip.data(), strip.size());
  lock.lock();
  s.adler = adler;
  s.failed = !ok;
  s.done = true;
  --busy_;
  done_.notify_all();
}

base::Result<base::Done, base::Reason> StripDeflater::deflate(std::span<const std::uint8_t> rows,
                                                              const picture::ByteOut& out) {
  const std::scoped_lock call(calls_);
  if (!started_) start();
  std::unique_lock lock(mutex_);
  rows_ = rows;
  count_ = strip_count(rows.size());
  if (strips_.size() < count_) strips_.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    strips_[i].done = false;
    strips_[i].failed = false;
  }
  // The first strip is the calling thread's, and the helpers are woken only once its
  // bytes are out: waking them takes longer than the strip.
  next_ = 1;
  ++busy_;
  compress(lock, own_, 0);
  // However this ends (a failure, an exception from `out`), no helper may still read the
  // rows when it returns: nothing more is claimed, and what is claimed is waited for.
  struct Settle {
    StripDeflater& d;
    std::unique_lock<std::mutex>& lock;
    ~Settle() {
      if (!lock.owns_lock()) lock.lock();
      d.next_ = d.count_;
      d.done_.wait(lock, [this] { return d.busy_ == 0; });
      d.rows_ = {};
      d.count_ = 0;
      d.next_ = 0;
    }
  } settle{*this, lock};

  // CMF 0x78: deflate with a 32 KiB window; FLG 0x01: the fastest level, no dictionary, and
  // 0x7801 a multiple of 31.
  lock.unlock();
  out(std::string_view("\x78\x01", 2));
  lock.lock();
  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < count_; ++i) {
    // Strip i, if nobody has taken it, the calling thread compresses itself; never a later
    // one, which would keep strip i from the terminal until it is done.
    while (!strips_[i].done)
      if (next_ != i || !compress_next(lock, own_))
        done_.wait(lock, [&] { return strips_[i].done; });
    if (strips_[i].failed) return base::Reason{"no memory to compress the rows"};
    const Strip& s = strips_[i];
    const std::size_t length =
        (i + 1 == count_ ? rows.size() : strip_start(i + 1)) - strip_start(i);
    adler =
        static_cast<std::uint32_t>(adler32_combine(adler, s.adler, static_cast<z_off_t>(length)));
    lock.unlock();
    out(s.bytes);
    lock.lock();
    if (i == 0 && count_ > 1) work_.notify_all();
  }
  lock.unlock();
  const char trailer[4] = {static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                           static_cast<char>(adler >> 8), static_cast<char>(adler)};
  out(std::string_view(trailer, 4));
  return base::Done{};
}

}  // namespace terminal
