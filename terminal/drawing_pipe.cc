// The encoder thread and the writes.
#include "terminal/drawing_pipe.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

#include "posix/fd_io.h"

namespace terminal {
namespace {

// Spare buffers kept beyond those in flight: enough for every piece of a picture to find
// one, few enough that a large picture's buffers do not all stay.
constexpr std::size_t kSpareBuffers = DrawingPipe::kPiecesInFlight + 2;

// A picture's writes. The bytes before its data, the screen's (its title, the picture
// screen on the first) and the writer's first piece (its prepare part: the cursor's move,
// for kitty the erase too), are held and go in one write with its first piece of data:
// each write to a pseudo-terminal wakes the worker that moves its bytes on and the reader
// behind it, and bytes that draw nothing are not worth a wake of their own. The bytes on
// the terminal are the same, in the same order; only fewer writes carry them.
class PictureWrites {
 public:
  PictureWrites(int fd, std::string_view before, const StopSending& stop)
      : fd_(fd), held_(before), stop_(stop) {}

  // The writer's next piece: the first held, each later one written.
  void write(std::string_view piece) {
    if (piece.empty() || cut_) return;
    if (!prepared_) {
      held_.append(piece);
      prepared_ = true;
      return;
    }
    if (!stop_) {
      if (held_.empty()) {
        posix::write_best_effort(fd_, piece);
        return;
      }
      held_.append(piece);
      posix::write_best_effort(fd_, held_);
      held_.clear();
      return;
    }
    write_unless_stopped(piece);
  }

  // Writes what is still held, once the writer has handed its last piece (or failed, or
  // thrown, after handing some). A writer that handed nothing wrote nothing: the bytes
  // before go with the next way's drawing instead.
  void finish() {
    if (prepared_ && !held_.empty()) posix::write_best_effort(fd_, held_);
    held_.clear();
  }

  // Whether the stop cut the picture short.
  [[nodiscard]] bool cut() const { return cut_; }

 private:
  // The held bytes and the piece in writes of at most kLargestWrite, the stop asked
  // before each. The held bytes are whole sequences (a title, a cursor's move): once
  // stopped, they still go, and only the picture's data is left out.
  void write_unless_stopped(std::string_view piece) {
    held_.append(piece);
    std::string_view rest = held_;
    const std::size_t whole_sequences = held_.size() - piece.size();
    std::size_t written = 0;
    while (!rest.empty()) {
      if (stop_()) {
        cut_ = true;
        if (written < whole_sequences)
          posix::write_best_effort(fd_, rest.substr(0, whole_sequences - written));
        break;
      }
      const std::string_view slice = rest.substr(0, DrawingPipe::kLargestWrite);
      posix::write_best_effort(fd_, slice);
      written += slice.size();
      rest.remove_prefix(slice.size());
    }
    held_.clear();
  }

  int fd_;
  std::string held_;  // not yet written: the bytes before, then the prepare part
  const StopSending& stop_;
  bool prepared_ = false;
  bool cut_ = false;
};

// Each piece written as it is made, on the calling thread: for a writer with threads of
// its own, and for when no thread can be had.
class WriteNow final : public protocols::ByteSink {
 public:
  explicit WriteNow(PictureWrites& writes) : writes_(writes) {}
  void take(std::string& piece) override {
    writes_.write(piece);
    piece.clear();
  }

 private:
  PictureWrites& writes_;
};

}  // namespace

// The encoder's side: each piece queued for the writer, waiting while kPiecesInFlight
// are, and a spare buffer given back in its place.
class DrawingPipe::Sink final : public protocols::ByteSink {
 public:
  explicit Sink(DrawingPipe& pipe) : pipe_(pipe) {}
  void take(std::string& piece) override {
    if (piece.empty()) return;
    std::unique_lock lock(pipe_.mutex_);
    pipe_.changed_.wait(
        lock, [this] { return pipe_.pieces_.size() < kPiecesInFlight || pipe_.stopping_; });
    pipe_.pieces_.push_back(std::move(piece));
    piece.clear();
    if (!pipe_.spare_.empty()) {
      piece = std::move(pipe_.spare_.back());
      pipe_.spare_.pop_back();
    }
    pipe_.changed_.notify_all();
  }

 private:
  DrawingPipe& pipe_;
};

DrawingPipe::~DrawingPipe() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (encoder_.joinable()) encoder_.join();
}

void DrawingPipe::start() {
  // Every signal blocked in the new thread (it inherits the mask), so that each is handled
  // on the thread that writes.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    encoder_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: draw() encodes and writes by turns instead.
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void DrawingPipe::run() {
  Sink sink(*this);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return job_.has_value() || stopping_; });
      if (stopping_) return;
      job = *job_;
    }
    bool drew = false;
    std::exception_ptr failure;
    try {
      drew = job.writer->draw_streamed(*job.frame, job.width, job.height, job.where, sink);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::scoped_lock lock(mutex_);
      job_.reset();
      finished_ = true;
      drew_ = drew;
      failure_ = failure;
    }
    changed_.notify_all();
  }
}

namespace {

Sent outcome(bool drew, const PictureWrites& writes) {
  if (writes.cut()) return Sent::cut_short;
  return drew ? Sent::whole : Sent::nothing;
}

}  // namespace

Sent DrawingPipe::draw_here(int fd, std::string_view before, const protocols::PictureWriter& writer,
                            const picture::Frame& frame, int width, int height,
                            const protocols::Placement& where, const StopSending& stop) {
  PictureWrites writes(fd, before, stop);
  WriteNow now(writes);
  bool drew = false;
  try {
    drew = writer.draw_streamed(frame, width, height, where, now);
  } catch (...) {
    writes.finish();
    throw;
  }
  writes.finish();
  return outcome(drew, writes);
}

Sent DrawingPipe::draw(int fd, std::string_view before, const protocols::PictureWriter& writer,
                       const picture::Frame& frame, int width, int height,
                       const protocols::Placement& where, const StopSending& stop) {
  if (!encoder_.joinable()) start();
  if (!encoder_.joinable()) return draw_here(fd, before, writer, frame, width, height, where, stop);
  std::unique_lock lock(mutex_);
  job_ = Job{&writer, &frame, width, height, where};
  finished_ = false;
  drew_ = false;
  failure_ = nullptr;
  changed_.notify_all();
  PictureWrites writes(fd, before, stop);
  for (;;) {
    changed_.wait(lock, [this] { return !pieces_.empty() || finished_; });
    if (pieces_.empty()) break;  // finished, and every piece written
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();  // room for the encoder's next piece
    lock.unlock();
    // A terminal that takes no more bytes has hung up: nothing is left to show it, and
    // the hang-up signal ends the run.
    writes.write(piece);
    piece.clear();
    lock.lock();
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(piece));
  }
  writes.finish();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return outcome(drew_, writes);
}

}  // namespace terminal
