// The batch on its own, with no image library: many raw pictures on several workers, the
// progress line drawn meanwhile and warnings written between its drawings. Built into the tests,
// and on its own under ThreadSanitizer in CI (batch_tests), since nothing in it needs a library
// TSan cannot see.
#include "convert/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "convert/plan.h"
#include "picture/format.h"
#include "picture/png.h"
#include "tests/support/support.h"

namespace convert {
namespace {

TEST(Batch, ManyPicturesOnFourWorkersWithTheProgressLine) {
  const zirn_test::TempDir dir;
  Options options;
  options.folder = dir.mkdir("out");
  std::vector<std::string> pictures;
  for (int i = 0; i < 48; ++i) {
    pictures.push_back(zirn_test::pattern_picture(i));
    // Every fourth begins like a PNG: with no library to ask, it is read as a picture with
    // a warning, which a worker reports while the progress line is drawn.
    if (i % 4 == 0) pictures.back().replace(0, 4, "\x89PNG");
    options.inputs.push_back(dir.write("p" + std::to_string(i) + ".pic", pictures.back()));
  }
  options.to = "png";
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  BatchSettings settings;
  settings.jobs = 4;
  settings.error_fd = null;
  settings.progress = true;
  settings.library = []() -> Result<ImageLibrary*> {
    return Failure{Problem::system, "no image library in this test"};
  };
  const Result<Plan> plan = make_plan(options, settings.library);
  ASSERT_TRUE(plan);
  EXPECT_EQ(run_batch(*plan, options, settings), 0);
  ::close(null);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(pictures[i].data()),
                          pictures[i].size());
    const picture::Png expected = picture::encode_png(picture::decode_picture(bytes), 1);
    ASSERT_TRUE(expected);
    EXPECT_EQ(zirn_test::read_file(dir.file("out/p" + std::to_string(i) + ".png")), *expected) << i;
  }
}

// A plan as text: each item's input, output or refusal, warning and failure, in order.
std::string described(const Plan& plan) {
  std::string text;
  for (const auto& item : plan.items) {
    if (const Job* job = std::get_if<Job>(&item)) {
      text += "job " + job->input + " -> " + job->output.shown + " (" + job->output.path + ")" +
              (job->what.warning ? " " + *job->what.warning : "") + "\n";
    } else {
      const Refusal& r = std::get<Refusal>(item);
      text += "refused " + r.name + ": " + describe(r.failure) + "\n";
    }
  }
  return text;
}

TEST(Batch, ThePlanIsTheSameWhenItsInputsAreLookedAtOnSeveralThreads) {
  // Pictures, some beginning like a PNG (warnings), short files, missing files, a folder, two
  // inputs of one stem, and an input that is another's output: the same plan, item for item.
  const zirn_test::TempDir dir;
  Options options;
  options.folder = dir.mkdir("out");
  for (int i = 0; i < 40; ++i) {
    const std::string name = "p" + std::to_string(i % 30) + (i < 30 ? ".pic" : ".raw");
    switch (i % 5) {
      case 0:
        options.inputs.push_back(dir.file("missing" + std::to_string(i)));
        break;
      case 1:
        options.inputs.push_back(dir.write(name, zirn_test::pattern_picture(i, 1000)));
        break;
      case 2:
        options.inputs.push_back(
            dir.write(name, "\x89PNG" + zirn_test::pattern_picture(i).substr(4)));
        break;
      default:
        options.inputs.push_back(dir.write(name, zirn_test::pattern_picture(i)));
    }
  }
  options.inputs.push_back(dir.mkdir("folder"));
  options.inputs.push_back(dir.write("out/p2.png", zirn_test::pattern_picture(99)));
  const LibraryAccess library = []() -> Result<ImageLibrary*> {
    return Failure{Problem::system, "no image library in this test"};
  };
  const Result<Plan> alone = make_plan(options, library, 1);
  ASSERT_TRUE(alone);
  const std::string expected = described(*alone);
  EXPECT_NE(expected.find("refused"), std::string::npos);
  EXPECT_NE(expected.find("warning"), std::string::npos);
  for (const int threads : {2, 8, 64}) {
    const Result<Plan> shared = make_plan(options, library, threads);
    ASSERT_TRUE(shared);
    EXPECT_EQ(described(*shared), expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace convert
