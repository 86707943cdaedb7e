// zirn-convert's decoding apart: every input the image library reads is read in a worker
// process that the kernel bounds. A worker that crashes, uses up its CPU time or its
// memory, or tries what its filter forbids is that input's one line and a failing
// status, and the run's other inputs are written as before. Run as a user runs it, on
// real files, with the test build's worker (which tries what ZIRN_TEST_DECODER_TRIES
// names before its task).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/bombs.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

// The converter with a home of its own, `prefix` (shell text) run first.
ProgramResult convert(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& prefix = "", bool measure_memory = false) {
  static const ProgramHome home;
  std::vector<std::string> argv{convert_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, home.shell() + prefix, measure_memory);
}

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ConvertSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    start_image_library();
    dir.write("good.pic", read_file(samples_dir() + "/testcard.pic"));
    dir.write("photo.jpg",
              encode_image({300, 200, 3, false,
                            [](int x, int y, int b) { return (x * 3 + y * 5 + b * 70) % 256; }},
                           ".jpg"));
    dir.mkdir("out");
  }
  // Whether `name` was written in out/ as a whole picture (or a PNG of one).
  [[nodiscard]] bool written(const std::string& name) const {
    const std::string path = dir.file("out/" + name);
    if (!std::filesystem::is_regular_file(path)) return false;
    return !name.ends_with(".pic") || std::filesystem::file_size(path) == picture::kPictureBytes;
  }
  TempDir dir;
};

TEST_F(ConvertSandbox, ALibraryThatAbortsIsThatInputsLineAndTheOthersAreWritten) {
  dir.write("bad.svg", svg_that_panics());
  const ProgramResult r = convert({"-d", "out", "bad.svg", "photo.jpg", "good.pic"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_in(r.err), 1U) << r.err;
  EXPECT_TRUE(r.err.starts_with("zirn-convert: bad.svg: the image library crashed on it: "))
      << r.err;
  EXPECT_TRUE(written("photo.pic"));
  EXPECT_TRUE(written("good.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/bad.pic")));
}

TEST_F(ConvertSandbox, ADrawingThatTakesTooLongIsStoppedAtMaxSeconds) {
  dir.write("slow.svg", svg_turbulence(100000));
  const ProgramResult r =
      convert({"--max-seconds", "1", "-d", "out", "slow.svg", "photo.jpg"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: slow.svg: took too long (over 1 s)\n");
  EXPECT_TRUE(written("photo.pic"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/slow.pic")));
}

TEST_F(ConvertSandbox, AWideImageStaysWithinTheMemoryLimit) {
#ifdef ZIRN_SANITIZED
  GTEST_SKIP() << "a sanitized worker has no memory limit (its runtime reserves terabytes)";
#endif
  // 1,000,000 x 300 RGBA: 1.2 GB of pixels, read row by row; libvips's loader took 1.4 GB
  // of it in the converter. What the converter and its workers took (GNU time counts the
  // decoding process, which the converter waits for): the budget and the libraries.
  dir.write("wide.png", wide_png_bomb(1000000, 300));
  for (const int budget : {64, 256}) {
    const ProgramResult r =
        convert({"--max-memory", std::to_string(budget), "-d", "out", "wide.png", "good.pic"},
                dir.path(), "", true);
    ASSERT_GT(r.max_rss_kb, 0) << r.err;
    EXPECT_LT(r.max_rss_kb, (budget + 100) * 1024L) << budget;
    EXPECT_TRUE(written("good.png"));
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(written("wide.pic"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zirn-convert: wide.png: too large to decode (over " +
                           std::to_string(budget) + " MiB)\n");
    }
  }
}

TEST_F(ConvertSandbox, DecodedPixelsAreHeldWholeOnlyWhenSmall) {
  // A 16-bit image is brought to sRGB in steps that one input alone in the library works
  // beside its decode, on its pixels held whole: at most 16 MiB of them, the least budget
  // there is. 4000 x 3000 x 3 samples of 16 bits are 69 MiB: streamed instead, the run
  // peaks at 43 MB (held, it took 113 MB), and fits the least budget however many threads
  // the worker's limit allows stacks for.
  dir.write("deep.png",
            encode_image({4000, 3000, 3, true,
                          [](int x, int y, int b) { return (x * 20 + y * 30 + b) % 65536; }},
                         ".png"));
  const ProgramResult r =
      convert({"-j", "1", "--max-memory", "16", "-d", "out", "deep.png"}, dir.path(), "", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(written("deep.pic"));
#ifndef ZIRN_SANITIZED  // the sanitizers' own memory would be measured too
  ASSERT_GT(r.max_rss_kb, 0) << r.err;
  EXPECT_LT(r.max_rss_kb, 80 * 1024L);
#endif
}

TEST_F(ConvertSandbox, CoverOfAThinImageResamplesOnlyTheColumnsThatShow) {
  // 1,000,000 x 1, its left half red and its right half blue: cover stretches it 480 times
  // and shows about a source column either side of the middle. Resampled at its full width,
  // its 480 rows took 5.7 GB; only the columns that show, it converts like contain and
  // stretch. It is stored upright and as a column turned by its EXIF orientation (held,
  // turned, then resampled), and its picture is cover's of the middle 1,000 columns alone.
  const auto halves = [](int width) {
    return [width](int x, int, int band) { return band == (x < width / 2 ? 0 : 2) ? 255 : 0; };
  };
  dir.write("crop.png", encode_image({1000, 1, 3, false, halves(1000)}, ".png"));
  dir.write("thin.png", encode_image({1000000, 1, 3, false, halves(1000000)}, ".png"));
  // Orientation 6 turns the column a quarter clockwise: its top row is the right end.
  const auto turned = halves(1000000);
  dir.write(
      "turned.tif",
      encode_image({1, 1000000, 3, false,
                    [&](int, int y, int band) { return turned(1000000 - 1 - y, 0, band); }, 6},
                   ".tif"));
  ProgramResult r = convert({"--fit", "cover", "crop.png", "crop.pic"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = read_file(dir.file("crop.pic"));
  // Red and blue meet in the middle, not a uniform picture.
  ASSERT_EQ(expected.size(), picture::kPictureBytes);
  ASSERT_NE(expected.substr(0, picture::kPictureBytes / 3),
            expected.substr(picture::kPictureBytes * 2 / 3));
  for (const std::string name : {"thin.png", "turned.tif"}) {
    r = convert({"--fit", "cover", name, name + ".pic"}, dir.path(), "", true);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
#ifndef ZIRN_SANITIZED
    ASSERT_GT(r.max_rss_kb, 0) << r.err;
    EXPECT_LT(r.max_rss_kb, 80 * 1024L) << name;
#endif
    EXPECT_TRUE(read_file(dir.file(name + ".pic")) == expected) << name;
  }
}

TEST_F(ConvertSandbox, CoverRefusesAnImageTooThinForItsSizes) {
  // Cover stretches 4,473,924 x 1 to 2,147,483,520 x 480, within an int; a column more
  // and it would be past it (it came out as stretch): refused, as is 1 x 4,194,304 (to
  // 512 x 2,147,483,648). contain and stretch fit them.
  struct Case {
    int w, h;
    std::string fit;
    bool refused;
  };
  for (const Case& c : {Case{4473924, 1, "cover", false}, Case{4473925, 1, "cover", true},
                        Case{5000000, 1, "cover", true}, Case{5000000, 1, "contain", false},
                        Case{5000000, 1, "stretch", false}, Case{1, 4194304, "cover", true},
                        Case{1, 4194303, "cover", false}}) {
    const std::string size = std::to_string(c.w) + " × " + std::to_string(c.h);
    SCOPED_TRACE(size + " " + c.fit);
    dir.write("thin.png",
              encode_image({c.w, c.h, 1, false, [](int x, int y, int) { return (x + y) % 256; }},
                           ".png"));
    std::filesystem::remove(dir.file("out/thin.pic"));
    const ProgramResult r = convert({"--fit", c.fit, "-d", "out", "thin.png"}, dir.path());
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "zirn-convert: thin.png: too thin for --fit cover (" + size + ")\n");
      EXPECT_FALSE(std::filesystem::exists(dir.file("out/thin.pic")));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(written("thin.pic"));
    }
  }
}

TEST_F(ConvertSandbox, ADecoderThatCannotStartSaysWhatDidNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the converter as a user of its own";
#ifdef ZIRN_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime starts threads of its own, which the limit counts";
#endif
  // A user of no other process (the limit counts every process of the user), at most one
  // process: the decoding process does not start; at most two: it starts, but its worker
  // does not. Each says which, and the kernel's reason; it said "libvips did not start"
  // and "the decoding process has ended".
  const auto user = std::to_string(40000 + ::getpid() % 20000);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.file("photo.jpg").c_str(), 0644), 0);
  const ProgramHome home;
  const auto id = static_cast<uid_t>(std::stoi(user));
  ASSERT_EQ(::chown(home.path().c_str(), id, id), 0);
  // The converter, its module and its decoding process copied where that user may reach
  // them: the build's folder may be beneath one that only its owner can enter (a clone in
  // a folder of mktemp's), and once the limit's user runs, the module must load.
  const std::string bin = dir.mkdir("bin");
  ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
  const std::filesystem::path built = std::filesystem::path(convert_binary()).parent_path();
  for (const char* file : {"zirn-convert", "zirn-convert-images.so", "zirn-convert-decoder"})
    std::filesystem::copy_file(built / file, std::filesystem::path(bin) / file);
  const auto convert_at_most = [&](int processes) {
    return run_program({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups",
                        "/usr/bin/prlimit", "--nproc=" + std::to_string(processes),
                        bin + "/zirn-convert", "photo.jpg", "photo.pic"},
                       dir.path(), home.shell());
  };
  struct Case {
    int processes;
    std::string what;
  };
  for (const Case& c : {Case{1, "zirn-convert-decoder did not start"},
                        Case{2, "a decoding worker did not start"}}) {
    SCOPED_TRACE(c.processes);
    const ProgramResult r = convert_at_most(c.processes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirn-convert: photo.jpg: the image library could not start: " + c.what +
                         ": Resource temporarily unavailable\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("photo.pic")));
  }
  // At three, the decoding process and its worker start but no thread of the batch can:
  // the converter works on its own thread (it said "Resource temporarily unavailable",
  // naming no input, and converted nothing).
  const ProgramResult r = convert_at_most(3);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::filesystem::file_size(dir.file("photo.pic")), picture::kPictureBytes);
}

TEST_F(ConvertSandbox, AWorkerStuckWithoutWorkingIsStoppedByTheClock) {
  // Asleep from the start of its first task, the header's: ten times --max-seconds later.
  const ProgramResult r = convert({"--max-seconds", "1", "-d", "out", "photo.jpg", "good.pic"},
                                  dir.path(), "export ZIRN_TEST_DECODER_TRIES=sleep;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: photo.jpg: took too long (over 10 s)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/photo.pic")));
  EXPECT_TRUE(written("good.png"));
}

TEST_F(ConvertSandbox, AWorkerStoppedAtItsCpuLimitTookTooLongWhateverItsOwnCount) {
  // The kernel's SIGXCPU came a few milliseconds before the worker's own count of the
  // input's seconds reached the limit (a drawing of 10^6 blurs in a batch of six workers,
  // one run in three): it said "the image library crashed on it: SIGXCPU". The test
  // build's worker takes the signal at once.
  const ProgramResult r = convert({"--max-seconds", "7", "-d", "out", "photo.jpg", "good.pic"},
                                  dir.path(), "export ZIRN_TEST_DECODER_TRIES=xcpu;");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zirn-convert: photo.jpg: took too long (over 7 s)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/photo.pic")));
  EXPECT_TRUE(written("good.png"));
}

TEST_F(ConvertSandbox, TheWorkerOpensNoFileMakesNoSocketAndStartsNoProgram) {
  dir.write("secret.txt", "the secret");
  struct Case {
    std::string tries;
    int status;
    std::string err;  // standard error
  };
  const std::string forbidden =
      "zirn-convert: photo.jpg: the image library crashed on it: it made a system call its "
      "sandbox forbids\n";
  const std::vector<Case> cases = {
      // Refused, and the decoding goes on without it.
      {"open:" + dir.file("secret.txt"), 0, ""},
      {"open:/etc/passwd", 0, ""},
      // The worker killed at the call.
      {"socket", 1, forbidden},
      {"exec", 1, forbidden},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.file("out"));
    dir.mkdir("out");
    const ProgramResult r = convert({"-d", "out", "photo.jpg", "good.pic"}, dir.path(),
                                    "export ZIRN_TEST_DECODER_TRIES='" + c.tries + "';");
    EXPECT_EQ(r.status, c.status) << c.tries;
    EXPECT_EQ(r.err, c.err) << c.tries;
    EXPECT_EQ(written("photo.pic"), c.status == 0) << c.tries;
    EXPECT_TRUE(written("good.png")) << c.tries;
  }
}

}  // namespace
}  // namespace zirn_test
