// The batch on its own, with no image library: many raw pictures on several workers, the
// progress line drawn meanwhile and warnings written between its drawings. Built into the tests,
// and on its own under ThreadSanitizer in CI (batch_tests), since nothing in it needs a library
// TSan cannot see.
#include "convert/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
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

}  // namespace
}  // namespace convert
