// The strips joined are one zlib stream of the rows: inflated by another decoder (libdeflate,
// which checks the Adler-32) on rows of every kind and size around the strips' edges; the
// same bytes with any number of helpers; a PNG made with it decodes (libpng) to the pixels
// of libdeflate's; a caller whose `out` throws leaves the deflater settled for the next,
// no helper reading its rows after; and the helpers block every signal.
#include "terminal/strip_deflater.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/failing_new.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

constexpr std::size_t kStrip = StripDeflater::kStripBytes;

// Rows of a kind: noise of the eight colours' bytes, zeros, runs, or a mix by turns.
std::vector<std::uint8_t> rows(std::size_t n, int kind, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>(random());
    if (kind == 0) r[i] = static_cast<std::uint8_t>(v % 8 * 0x11);
    if (kind == 2) r[i] = static_cast<std::uint8_t>(i / 700 % 5);
    if (kind == 3) r[i] = (i / 1000) % 2 == 0 ? static_cast<std::uint8_t>(v) : 0;
  }
  return r;
}

struct Made {
  std::string stream;
  std::size_t pieces = 0;
};

Made deflate_all(StripDeflater& d, const std::vector<std::uint8_t>& r) {
  Made m;
  const auto done = d.deflate(r, [&m](std::string_view piece) {
    m.stream += piece;
    ++m.pieces;
  });
  EXPECT_TRUE(done.ok());
  return m;
}

std::vector<std::uint8_t> inflate(const std::string& stream, std::size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<std::uint8_t> out(size + 1);
  std::size_t n = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &n);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS) return {1, 2, 3};  // never rows of these tests
  out.resize(n);
  return out;
}

TEST(StripDeflater, TheStripsJoinedInflateToTheRowsTheSameWithAnyHelpers) {
  StripDeflater alone(0), helped(3), many(8);
  constexpr std::size_t kFirst = StripDeflater::kFirstStripBytes;
  const std::size_t sizes[] = {0,
                               1,
                               100,
                               kFirst - 1,
                               kFirst,
                               kFirst + 1,
                               kStrip - 1,
                               kStrip,
                               kStrip + 1,
                               kFirst + kStrip,
                               3 * kStrip + kStrip / 2,
                               641 * 960};
  std::uint32_t seed = 1;
  for (const std::size_t size : sizes)
    for (int kind = 0; kind < 4; ++kind, ++seed) {
      const std::vector<std::uint8_t> r = rows(size, kind, seed);
      const Made a = deflate_all(alone, r);
      EXPECT_TRUE(inflate(a.stream, size) == r) << size << " bytes, kind " << kind;
      // The header, a piece a strip and the trailer.
      const std::size_t strips = size <= kFirst ? 1 : 1 + (size - kFirst + kStrip - 1) / kStrip;
      EXPECT_EQ(a.pieces, strips + 2) << size;
      EXPECT_TRUE(deflate_all(helped, r).stream == a.stream) << size << " bytes, kind " << kind;
      EXPECT_TRUE(deflate_all(many, r).stream == a.stream) << size << " bytes, kind " << kind;
    }
}

TEST(StripDeflater, CallersFromTwoThreadsEachGetTheirOwnStream) {
  StripDeflater d;
  const std::vector<std::uint8_t> a = rows(5 * kStrip + 7, 0, 11), b = rows(4 * kStrip, 3, 12);
  const std::string alone_a = deflate_all(d, a).stream, alone_b = deflate_all(d, b).stream;
  std::string got_a, got_b;
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) got_a = deflate_all(d, a).stream;
  });
  for (int i = 0; i < 5; ++i) got_b = deflate_all(d, b).stream;
  other.join();
  EXPECT_TRUE(got_a == alone_a);
  EXPECT_TRUE(got_b == alone_b);
}

TEST(StripDeflater, AnOutThatThrowsLeavesItReadyForTheNext) {
  StripDeflater d;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::uint8_t> r = rows(10 * kStrip, round % 4, static_cast<std::uint32_t>(round));
    int calls = 0;
    EXPECT_THROW((void)d.deflate(r,
                                 [&](std::string_view) {
                                   if (++calls == 1 + round % 3) throw std::runtime_error("gone");
                                 }),
                 std::runtime_error);
    // The rows are the caller's again the moment deflate() has returned.
    std::fill(r.begin(), r.end(), std::uint8_t{7});
    EXPECT_TRUE(inflate(deflate_all(d, r).stream, r.size()) == r);
  }
}

TEST(StripDeflater, NoHelperReadsTheRowsOnceAThrowingOutHasReturned) {
  // Many strips, `out` throwing once the helpers are at work on them (its second call is
  // strip 0's bytes, after which they are woken): the rows are unmapped the moment the
  // exception is out, and a helper still at a strip, or claiming the next, faults.
  StripDeflater d;
  const std::size_t size = 400 * kStrip;
  for (int round = 0; round < 10; ++round) {
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const std::span<std::uint8_t> r(static_cast<std::uint8_t*>(mapped), size);
    const std::vector<std::uint8_t> noise = rows(size, 0, static_cast<std::uint32_t>(round));
    std::copy(noise.begin(), noise.end(), r.begin());
    int calls = 0;
    EXPECT_THROW((void)d.deflate(r,
                                 [&](std::string_view) {
                                   if (++calls == 3) throw std::runtime_error("gone");
                                 }),
                 std::runtime_error);
    ASSERT_EQ(::munmap(mapped, size), 0);
  }
  const std::vector<std::uint8_t> again = rows(3 * kStrip, 0, 1);
  EXPECT_TRUE(inflate(deflate_all(d, again).stream, again.size()) == again);
}

TEST(StripDeflater, AStripThatCouldNotBeMadeFailsTheStream) {
  // No memory for a strip's bytes on a helper: deflate() says so, rather than hand on a
  // stream with a strip missing. The calling thread's own strips are made.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no helper on one core";
  const std::vector<std::uint8_t> r = rows(40 * kStrip, 0, 5);
  bool failed_once = false;
  for (int round = 0; round < 20 && !failed_once; ++round) {
    StripDeflater d;
    std::size_t bytes = 0;
    base::Result<base::Done, base::Reason> done = base::Done{};
    {
      const zirn_test::FailingAllocations no_memory(kStrip, 2 * kStrip);
      done = d.deflate(r, [&bytes](std::string_view piece) { bytes += piece.size(); });
      failed_once = zirn_test::FailingAllocations::failed() > 0;
    }
    if (failed_once) {
      EXPECT_FALSE(done.ok()) << "a stream of " << bytes << " bytes with a strip missing";
    }
  }
  ASSERT_TRUE(failed_once) << "no helper ever made a strip";
}

// The threads of this process, by id.
std::set<long> tasks() {
  std::set<long> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(std::stol(entry.path().filename().string()));
  return ids;
}

// The signals a thread blocks, as the kernel shows them (SigBlk in its status, hex, bit
// n - 1 for signal n).
std::uint64_t blocked_by(long task) {
  std::ifstream status("/proc/self/task/" + std::to_string(task) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

TEST(StripDeflater, ItsHelpersBlockEverySignal) {
  // A signal is the writing thread's to handle (it closes the sequence it was writing);
  // one taken on a helper would find nothing to cut short.
  const std::set<long> before = tasks();
  StripDeflater d;
  const std::vector<std::uint8_t> r = rows(10 * kStrip, 0, 3);
  EXPECT_TRUE(inflate(deflate_all(d, r).stream, r.size()) == r);
  std::vector<long> helpers;
  for (const long t : tasks())
    if (before.count(t) == 0) helpers.push_back(t);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_FALSE(helpers.empty()) << "no helper";
  }
  for (const long t : helpers) {
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGCHLD, SIGCONT,
                             SIGTSTP, SIGWINCH, SIGUSR1, SIGUSR2}) {
      EXPECT_NE(blocked_by(t) & (std::uint64_t{1} << (signal - 1)), 0U)
          << "helper " << t << " takes signal " << signal;
    }
  }
}

TEST(StripDeflater, APngMadeWithItHasLibdeflatesPixels) {
  StripDeflater d;
  struct Size {
    int width, height;
  };
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    picture::Frame frame = zirn_test::test_frame();
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i)
      frame.pixels[i] = static_cast<std::uint8_t>(seed % 2 == 0 ? random() % 8 : i / 97 % 8);
    for (const Size s : {Size{frame.width, frame.height}, Size{2 * frame.width, 2 * frame.height},
                         Size{533, 400}}) {
      std::string png;
      ASSERT_TRUE(picture::encode_png_streamed(frame, s.width, s.height, d,
                                               [&png](std::string_view b) { png += b; }));
      const picture::Png whole = picture::encode_png_sized(frame, s.width, s.height);
      ASSERT_TRUE(whole);
      const std::optional<zirn_test::RgbImage> got = zirn_test::decode_png(png),
                                               want = zirn_test::decode_png(*whole);
      ASSERT_TRUE(got && want) << s.width << "x" << s.height;
      EXPECT_EQ(got->width, s.width);
      EXPECT_EQ(got->height, s.height);
      EXPECT_TRUE(got->rgb == want->rgb) << s.width << "x" << s.height << " seed " << seed;
    }
  }
  const picture::Frame empty;
  EXPECT_FALSE(picture::encode_png_streamed(empty, 0, 0, d, [](std::string_view) {}));
}

}  // namespace
}  // namespace terminal
