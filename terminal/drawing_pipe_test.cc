// The pipe's two threads, or the calling thread alone, and the deflater's under it, on a
// real descriptor: what arrives is the bytes before, then the writer's drawing whole and
// in order, picture after picture, for kitty deflated in strips and for the other pixel
// protocols; a writer that throws midway has its exception come out of draw(), and the
// pipe draws the next.
#include "terminal/drawing_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocols/writer.h"
#include "terminal/strip_deflater.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

using protocols::Placement;
using protocols::Protocol;

// What is written to one end, read on a thread of its own until that end is closed: of
// a pipe (the bytes), or of a socket of packets, each write one packet (where the writes
// began and ended).
class Received {
 public:
  enum Kind { bytes, packets };
  explicit Received(Kind kind = bytes) {
    const bool made =
        kind == packets ? ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) == 0 : ::pipe(fds_) == 0;
    if (!made) throw std::runtime_error("no pipe or socket");
    reader_ = std::thread([this] {
      std::vector<char> buf(1 << 20);
      for (ssize_t n; (n = ::read(fds_[0], buf.data(), buf.size())) > 0;)
        got_.emplace_back(buf.data(), static_cast<std::size_t>(n));
    });
  }
  ~Received() {
    close_writing();
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }
  Received(const Received&) = delete;
  Received& operator=(const Received&) = delete;
  int fd() const { return fds_[1]; }
  // Each read, once the writing end is closed: of packets, one a write.
  const std::vector<std::string>& pieces() {
    close_writing();
    if (reader_.joinable()) reader_.join();
    return got_;
  }
  // Everything, once the writing end is closed.
  std::string all() {
    std::string joined;
    for (const std::string& piece : pieces()) joined += piece;
    return joined;
  }

 private:
  void close_writing() {
    if (fds_[1] >= 0) ::close(std::exchange(fds_[1], -1));
  }
  int fds_[2] = {-1, -1};
  std::vector<std::string> got_;
  std::thread reader_;
};

picture::Frame frame_of(std::uint32_t seed) {
  picture::Frame frame = zirn_test::test_frame();
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = static_cast<std::uint8_t>(seed % 2 == 0 ? random() % 8 : i / 301 % 8);
  return frame;
}

// Through the encoder thread, and on the calling thread alone (draw_here).
TEST(DrawingPipe, EachPictureArrivesWholeAfterTheBytesBefore) {
  const Placement where{.column = 2, .row = 1, .columns = 128, .rows = 48};
  for (const bool here : {false, true})
    for (const Protocol protocol : {Protocol::kitty, Protocol::sixel, Protocol::iterm2}) {
      StripDeflater deflater;
      const auto writer = protocols::make_picture_writer(protocol, &deflater);
      std::string expected;
      Received drain;
      {
        DrawingPipe pipe;
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
          const picture::Frame frame = frame_of(seed);
          const int factor = 1 + static_cast<int>(seed % 2);
          const int width = frame.width * factor, height = frame.height * factor;
          const std::string before = "before " + std::to_string(seed);
          ASSERT_EQ(here ? DrawingPipe::draw_here(drain.fd(), before, *writer, frame, width, height,
                                                  where)
                         : pipe.draw(drain.fd(), before, *writer, frame, width, height, where),
                    Sent::whole);
          expected += before + writer->draw(frame, width, height, where);
        }
      }
      EXPECT_TRUE(drain.all() == expected)
          << protocols::protocol_name(protocol) << (here ? " here" : " through the thread");
    }
}

// Hands on `pieces`, one at a time.
class Pieces final : public protocols::PictureWriter {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::optional<protocols::Drawing> draw_parts(const picture::Frame&, int, int,
                                               const Placement&) const override {
    return std::nullopt;
  }
  bool draw_streamed(const picture::Frame&, int, int, const Placement&,
                     protocols::ByteSink& sink) const override {
    for (std::string piece : pieces_) sink.take(piece);
    return true;
  }
  std::string erase() const override { return {}; }

 private:
  std::vector<std::string> pieces_;
};

// The bytes before and the writer's first piece (its prepare part) go in the write of its
// second, the first of the picture's own; a drawing of one piece is written whole at its
// end, and one of none writes nothing, the bytes before left for the next way.
TEST(DrawingPipe, TheBytesBeforeAndThePreparePartGoInTheWriteOfTheFirstPieceAfter) {
  using Packets = std::vector<std::string>;
  struct Case {
    Packets pieces, writes;
  };
  const Case cases[] = {
      {{"prepare;", "one;", "two;", "three;"}, {"b;prepare;one;", "two;", "three;"}},
      {{"prepare;", "one;"}, {"b;prepare;one;"}},
      {{"prepare;"}, {"b;prepare;"}},
      {{}, {}},
  };
  const picture::Frame frame = frame_of(1);
  for (const bool here : {false, true})
    for (const Case& c : cases) {
      const Pieces writer(c.pieces);
      Received writes(Received::packets);
      {
        DrawingPipe pipe;
        ASSERT_EQ(here ? DrawingPipe::draw_here(writes.fd(), "b;", writer, frame, 1, 1, {})
                       : pipe.draw(writes.fd(), "b;", writer, frame, 1, 1, {}),
                  Sent::whole);
      }
      EXPECT_EQ(writes.pieces(), c.writes) << (here ? "here" : "through the thread");
    }
}

// With a stop, a picture's data goes in writes of at most kLargestWrite bytes, the stop
// asked before each: once it says so nothing more of the data is written, though the
// bytes before and the prepare part still go whole, and the rest of the picture is made
// and dropped; the next picture is drawn whole.
TEST(DrawingPipe, AStopCutsThePictureShortBetweenTwoWrites) {
  constexpr std::size_t kLargest = DrawingPipe::kLargestWrite;
  const std::string big(kLargest * 2 + 100, 'x');  // three writes: two whole, then 100 bytes
  const Pieces writer({"prepare;", big, "second;"});
  using Packets = std::vector<std::string>;
  struct Case {
    int writes_before_stop;  // the stop says so when asked this many times and more
    Packets writes;
  };
  const std::string first_write = "b;prepare;" + big.substr(0, kLargest - 10);
  const Case cases[] = {
      {0, {"b;prepare;"}},
      {1, {first_write}},
      {2, {first_write, big.substr(kLargest - 10, kLargest)}},
      {3, {first_write, big.substr(kLargest - 10, kLargest), big.substr(2 * kLargest - 10)}},
      {9,
       {first_write, big.substr(kLargest - 10, kLargest), big.substr(2 * kLargest - 10),
        "second;"}},
  };
  const picture::Frame frame = frame_of(1);
  for (const bool here : {false, true})
    for (const Case& c : cases) {
      Received writes(Received::packets);
      int asked = 0;
      const StopSending stop = [&] { return asked++ >= c.writes_before_stop; };
      {
        DrawingPipe pipe;
        const Sent sent =
            here ? DrawingPipe::draw_here(writes.fd(), "b;", writer, frame, 1, 1, {}, stop)
                 : pipe.draw(writes.fd(), "b;", writer, frame, 1, 1, {}, stop);
        EXPECT_EQ(sent, c.writes_before_stop < 4 ? Sent::cut_short : Sent::whole)
            << c.writes_before_stop;
        // The next picture, without a stop, goes whole through the same pipe.
        const Sent next = here ? DrawingPipe::draw_here(writes.fd(), "", writer, frame, 1, 1, {})
                               : pipe.draw(writes.fd(), "", writer, frame, 1, 1, {});
        EXPECT_EQ(next, Sent::whole);
      }
      Packets got = writes.pieces();
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.back(), "second;") << "the next picture";
      got.pop_back();
      ASSERT_FALSE(got.empty());
      got.pop_back();  // its first write, the prepare part with its data
      EXPECT_EQ(got, c.writes) << c.writes_before_stop << (here ? " here" : " through the thread");
    }
}

// Draws its frame in pieces, and throws after the `throws_after`th when told to (after the
// first: only its prepare part handed, still held with the bytes before it).
class Throwing final : public protocols::PictureWriter {
 public:
  std::optional<protocols::Drawing> draw_parts(const picture::Frame&, int, int,
                                               const Placement&) const override {
    return protocols::Drawing{"prepare", "picture"};
  }
  bool draw_streamed(const picture::Frame&, int, int, const Placement&,
                     protocols::ByteSink& sink) const override {
    for (int i = 0; i < 20; ++i) {
      if (throws && i == throws_after) throw std::runtime_error("midway");
      std::string piece = "piece" + std::to_string(i) + ";";
      sink.take(piece);
    }
    return true;
  }
  std::string erase() const override { return {}; }
  bool throws = false;
  int throws_after = 3;
};

TEST(DrawingPipe, AWriterThatThrowsHasItsExceptionOutOfDrawAndTheNextIsDrawn) {
  // Through the encoder thread and on the calling thread alone (draw_here): either way
  // what the writer made before it threw is written, the bytes before it first.
  const picture::Frame frame = frame_of(1);
  Throwing writer;
  for (const bool here : {false, true}) {
    std::string expected;
    Received drain;
    {
      DrawingPipe pipe;
      const auto draw = [&] {
        return here ? DrawingPipe::draw_here(drain.fd(), "b;", writer, frame, 1, 1, {})
                    : pipe.draw(drain.fd(), "b;", writer, frame, 1, 1, {});
      };
      for (int round = 0; round < 4; ++round) {
        writer.throws = true;
        writer.throws_after = round % 2 == 0 ? 3 : 1;
        EXPECT_THROW((void)draw(), std::runtime_error);
        expected += "b;";
        for (int i = 0; i < writer.throws_after; ++i) expected += "piece" + std::to_string(i) + ";";
        writer.throws = false;
        EXPECT_EQ(draw(), Sent::whole);
        expected += "b;";
        for (int i = 0; i < 20; ++i) expected += "piece" + std::to_string(i) + ";";
      }
    }
    EXPECT_EQ(drain.all(), expected) << (here ? "here" : "through the thread");
  }
}

}  // namespace
}  // namespace terminal
