// Opening names the DOS way and reading them through the byte stream.
#include "dos/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace zirn_test {
namespace {

using dos::FileStream;

TEST(DosOpen, NamesMatchWithoutCaseAndBackslashSeparates) {
  TempDir d;
  d.write("Pics/Sub/Card.PIC", "card");
  d.write("pics/other.pic", "lower dir");  // a second directory differing in case only
  d.write("exact.pic", "exact");
  d.write("EXACT.PIC", "upper");
  d.mkdir("Tw/x");
  d.write("tw/x/p.pic", "deeper twin");
  struct Case {
    std::string name;
    std::optional<std::string> contents;
  };
  const Case cases[] = {
      {"Pics/Sub/Card.PIC", "card"},
      {"pics/sub/card.pic", "card"},
      {"PICS\\SUB\\CARD.PIC", "card"},
      {"pics/other.pic", "lower dir"},
      {"exact.pic", "exact"},  // the name as given wins
      {"EXACT.PIC", "upper"},
      {"Exact.Pic", "upper"},  // of several matches, the smallest by bytes
      {"pics/sub/../sub/card.pic", "card"},
      {"TW/X/P.PIC", "deeper twin"},  // Tw/x exists but holds nothing: tw/x is searched
      {"nothing.pic", std::nullopt},
      {"pics/card.pic", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string name = c.name.front() == '/' ? c.name : d.path() + "/" + c.name;
    std::optional<FileStream> f = FileStream::open(name);
    ASSERT_EQ(f.has_value(), c.contents.has_value()) << c.name;
    if (!f) continue;
    std::array<std::uint8_t, 16> buf{};
    const std::optional<std::size_t> n = f->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n), *c.contents) << c.name;
  }
}

TEST(DosOpen, OfSeveralCaseVariantsTheSmallestByBytesOpensWhateverTheListingOrder) {
  // Created in descending and in ascending order, in two folders, so that no listing
  // order the file system may have coincides with the rule in both.
  TempDir d;
  const std::vector<std::string> variants = {"ab.pic", "aB.pic", "Ab.pic", "AB.pic",
                                             "ab.PIC", "aB.PiC", "AB.PIC", "Ab.pIc"};
  const std::vector<std::string> reversed(variants.rbegin(), variants.rend());
  for (const std::string& v : reversed) d.write("down/" + v, v);
  for (const std::string& v : variants) d.write("up/" + v, v);
  for (const char* folder : {"down", "up"}) {
    std::optional<FileStream> f = FileStream::open(d.path() + "/" + folder + "/AB.pIC");
    ASSERT_TRUE(f) << folder;
    std::array<std::uint8_t, 16> buf{};
    const std::optional<std::size_t> n = f->read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n), "AB.PIC") << folder;
  }
}

TEST(DosOpen, ALookupIsLinearInTheDepthWhateverTheCaseTwins) {
  // Forty levels where every folder holds "a" and "A", both leading on (links to the next
  // level, so the tree stays small): trying every spelling would take 2^40 steps.
  TempDir d;
  constexpr int kDepth = 40;
  for (int level = 0; level < kDepth; ++level) {
    d.mkdir("L" + std::to_string(level));
    for (const char* twin : {"a", "A"}) {
      const std::string link = d.file("L" + std::to_string(level) + "/" + twin);
      ASSERT_EQ(::symlink(("../L" + std::to_string(level + 1)).c_str(), link.c_str()), 0);
    }
  }
  d.write("L" + std::to_string(kDepth) + "/DEEP.PIC", "deep");
  std::string path = d.path() + "/L0";
  for (int level = 0; level < kDepth; ++level) path += "/a";
  EXPECT_FALSE(FileStream::open(path + "/missing.pic")) << "found nowhere, and quickly";
  std::optional<FileStream> f = FileStream::open(path + "/deep.pic");
  ASSERT_TRUE(f);
  std::array<std::uint8_t, 16> buf{};
  const std::optional<std::size_t> n = f->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n), "deep");
}

TEST(DosOpen, AFifoIsRefusedWithoutReleasingItsWriter) {
  TempDir d;
  const std::string fifo = d.file("fifo.pic");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writer_released = false;
  std::thread writer([&] {
    const int w = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
    writer_released = true;
    if (w >= 0) {
      EXPECT_EQ(::write(w, "data", 4), 4);
      ::close(w);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(FileStream::open(fifo));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writer_released) << "the refused open released the writer";
  // The reader the writer was waiting for (not waiting itself, should the writer be gone).
  const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(r, 0);
  pollfd p{r, POLLIN, 0};
  ::poll(&p, 1, 2000);
  char buf[8] = {};
  EXPECT_EQ(::read(r, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "data");
  ::close(r);
  writer.join();
}

TEST(DosOpen, OnlyRegularFilesOpenAndNothingBlocks) {
  TempDir d;
  const std::string fifo = d.file("fifo.pic");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(FileStream::open(fifo));  // returns at once: no writer needed
  EXPECT_FALSE(FileStream::open(d.path()));
  EXPECT_FALSE(FileStream::open("/dev/null"));
  EXPECT_FALSE(FileStream::open(""));
  EXPECT_TRUE(FileStream::open(d.write("a.pic", "")));
}

TEST(DosStream, ReadsSequentiallyAndReportsErrors) {
  TempDir d;
  const std::string bytes = pattern_picture(3, 10000);
  std::optional<FileStream> f = FileStream::open(d.write("a.pic", bytes));
  ASSERT_TRUE(f);
  std::string got;
  std::array<std::uint8_t, 64> buf{};
  for (;;) {
    const std::optional<std::size_t> n = f->read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
    if (*n < buf.size()) {
      EXPECT_EQ(got.size(), bytes.size());
    }
  }
  EXPECT_EQ(got, bytes);
  f->close();
  EXPECT_FALSE(f->is_open());

  std::optional<FileStream> mem = FileStream::open("/proc/self/mem");
  ASSERT_TRUE(mem);  // a regular file whose read at offset 0 fails
  EXPECT_FALSE(mem->read(buf));
}

}  // namespace
}  // namespace zirn_test
