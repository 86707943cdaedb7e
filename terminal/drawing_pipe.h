// A picture's bytes written to the terminal while the rest of it is still being encoded.
// An encoder thread of its own makes the pieces (protocols::PictureWriter::draw_streamed)
// and the calling thread writes them, in order, each as soon as it is made: the picture
// arrives whole and in order, as from one write.
//
// Why this way round: the process's signals are handled on the calling thread (the
// encoder thread blocks them all), and only the calling thread writes to the terminal.
// A signal that ends the run mid-picture finds one writer to cut short, whose handler
// then closes the sequence and restores the terminal (terminal/restore.h); no other
// thread can write after it. The encoder touches nothing but the frame and its buffers.
//
// One picture at a time: draw() returns when every byte is written, and the encoder thread
// then waits, idle, for the next. Buffers go back and forth between the two and are kept
// from picture to picture. At most kPiecesInFlight pieces wait to be written.
//
// draw_here() is the same on the calling thread alone, for a writer whose pieces are made
// on threads of its own (kitty's: every signal blocked in them too), and the same holds:
// only the calling thread writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "picture/frame.h"
#include "protocols/writer.h"

namespace terminal {

// Asked before each write of a picture's data: true stops sending the picture there (a
// key was typed). Empty: the picture always goes whole.
using StopSending = std::function<bool()>;

// How a picture's drawing went: sent whole; cut short by the stop, its last sequence
// perhaps left open for the caller to close; or not at all, nothing written, since the
// writer cannot draw it.
enum class Sent { whole, cut_short, nothing };

class DrawingPipe {
 public:
  DrawingPipe() = default;
  ~DrawingPipe();
  DrawingPipe(const DrawingPipe&) = delete;
  DrawingPipe& operator=(const DrawingPipe&) = delete;

  // Draws the frame with `writer` to fd, `before` first (sent with the writer's first
  // piece, its prepare part, in the write of the first piece after it); Sent::nothing,
  // having written nothing, when the writer cannot draw it. The writer and the frame must
  // stay as they are until it returns.
  //
  // With `stop`, the data goes in writes of at most kLargestWrite bytes, and `stop` is
  // asked before each: once it says so, nothing more is written (the bytes before and the
  // prepare part still go, whole), and the rest of the picture is made and dropped. So a
  // key cuts a picture short within one write, however slow the link.
  [[nodiscard]] Sent draw(int fd, std::string_view before, const protocols::PictureWriter& writer,
                          const picture::Frame& frame, int width, int height,
                          const protocols::Placement& where, const StopSending& stop = {});

  // The same without the encoder thread: the frame encoded on the calling thread, each
  // piece written as soon as it is made. For a writer that makes its pieces on threads of
  // its own already (kitty's, through the StripDeflater): the encoder thread would only
  // hand them on, at the cost of a thread woken each way before the first byte goes.
  [[nodiscard]] static Sent draw_here(int fd, std::string_view before,
                                      const protocols::PictureWriter& writer,
                                      const picture::Frame& frame, int width, int height,
                                      const protocols::Placement& where,
                                      const StopSending& stop = {});

  static constexpr std::size_t kPiecesInFlight = 8;
  // The most a write carries when a stop may cut the picture: one kitty piece (four
  // chunks), under a second on a 20 KB/s link.
  static constexpr std::size_t kLargestWrite = 16 * 1024;

 private:
  struct Job {
    const protocols::PictureWriter* writer = nullptr;
    const picture::Frame* frame = nullptr;
    int width = 0, height = 0;
    protocols::Placement where;
  };
  class Sink;
  void start();
  void run();  // the encoder thread

  std::mutex mutex_;
  std::condition_variable changed_;  // a job, a piece, a free buffer, the end: any change
  std::optional<Job> job_;           // the picture to encode; empty when none is
  std::deque<std::string> pieces_;   // made, waiting to be written, in order
  std::vector<std::string> spare_;   // written, kept for their capacity
  bool finished_ = false;            // the job is encoded (every piece is in pieces_)
  bool drew_ = false;                // and the writer drew it
  std::exception_ptr failure_;       // what the encoder threw, for draw() to throw
  bool stopping_ = false;
  std::thread encoder_;
};

}  // namespace terminal
