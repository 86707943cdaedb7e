// The steps around the resampler: how each fit places an image, the coarse box shrink of
// a big source, turning an image upright, and the resampling shared out in bands.
#include <gtest/gtest.h>

#include <functional>

#include "imaging/box_shrink.h"
#include "imaging/fit.h"
#include "imaging/orient.h"
#include "imaging/place.h"
#include "picture/format.h"

namespace imaging {
namespace {

// Runs each case through plan_fit and then feeds that plan to visible_window, so the window is
// checked against the plan the code really produced. The offsets are signed: a positive one is a
// black band in the picture, a negative one becomes the window's start in the resampled image.
TEST(Fit, EachWayPlacesTheImage) {
  struct Case {
    const char* name;
    int w, h;
    Fit fit;
    FitPlan want;
    Window window;
  };
  // Contain takes the smaller scale: 300 x 600 has 512/300 = 1.71 and 480/600 = 0.8, so 240 x 480
  // with (512 - 240) / 2 = 136 columns at the left. Cover takes the larger: 1 x 4000 scales by 512
  // to 2048000 rows, top is (480 - 2048000) / 2 = -1023760, and the window keeps just 480 of them.
  for (const Case& c : {
           Case{"the picture's own size",
                512,
                480,
                Fit::contain,
                {512, 480, 0, 0},
                {0, 0, 512, 480}},
           Case{"4:3 letterboxed", 1024, 768, Fit::contain, {512, 384, 0, 48}, {0, 0, 512, 384}},
           Case{"tall, bands either side",
                300,
                600,
                Fit::contain,
                {240, 480, 136, 0},
                {0, 0, 240, 480}},
           Case{"small, enlarged", 32, 30, Fit::contain, {512, 480, 0, 0}, {0, 0, 512, 480}},
           Case{"cover cuts the sides",
                1024,
                480,
                Fit::cover,
                {1024, 480, -256, 0},
                {256, 0, 512, 480}},
           Case{"cover of a thin line",
                1,
                4000,
                Fit::cover,
                {512, 2048000, 0, -1023760},
                {0, 1023760, 512, 480}},
           Case{"stretch", 1, 4000, Fit::stretch, {512, 480, 0, 0}, {0, 0, 512, 480}},
       }) {
    SCOPED_TRACE(c.name);
    const FitPlan p = plan_fit(c.w, c.h, c.fit);
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
    EXPECT_EQ(p.left, c.want.left);
    EXPECT_EQ(p.top, c.want.top);
    const Window w = visible_window(p);
    EXPECT_EQ(w.left, c.window.left);
    EXPECT_EQ(w.top, c.window.top);
    EXPECT_EQ(w.width, c.window.width);
    EXPECT_EQ(w.height, c.window.height);
  }
}

TEST(BoxShrink, AveragesEachBlockAndThePartialOnesAtTheEdges) {
  // 5 x 3 pixels, each channel the pixel's number, shrunk by 2 x 2: blocks of 4, 2 and 1.
  BoxShrinker shrinker(5, 3, 2, 2);
  for (int y = 0; y < 3; ++y) {
    std::vector<float> row;
    for (int x = 0; x < 5; ++x) row.insert(row.end(), 3, static_cast<float>(y * 5 + x));
    shrinker.add_row(row);
  }
  // The third row leaves its band half full, so it reaches the output only through the finish_band
  // call inside take().
  const LinearImage out = shrinker.take();
  // Asserted rather than expected, since the loop below indexes out.rgb by this size.
  ASSERT_EQ(out.width, 3);
  ASSERT_EQ(out.height, 2);
  const std::vector<float> want = {(0 + 1 + 5 + 6) / 4.0f, (2 + 3 + 7 + 8) / 4.0f, (4 + 9) / 2.0f,
                                   (10 + 11) / 2.0f,       (12 + 13) / 2.0f,       14.0f};
  for (std::size_t i = 0; i < want.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(out.rgb[i * 3 + c], want[i]) << i;
}

TEST(Orient, EachOrientationPutsTheTopLeftPixelWhereItBelongs) {
  // 3 x 2, pixel values 0-5 row by row; where does each source corner end up?
  LinearImage image{3, 2, {}};
  for (int v = 0; v < 6; ++v) image.rgb.insert(image.rgb.end(), 3, static_cast<float>(v));
  struct Case {
    int orientation;
    int width;
    std::vector<float> upright;  // values row by row
  };
  // For orientation 6 the output is 2 wide, and its pixel (0, 0) reads source column 0, row 2 - 1
  // - 0 = 1, which is value 3; pixel (1, 0) reads row 0, value 0. Hence the leading 3, 0.
  for (const Case& c : {
           Case{1, 3, {0, 1, 2, 3, 4, 5}},
           Case{2, 3, {2, 1, 0, 5, 4, 3}},
           Case{3, 3, {5, 4, 3, 2, 1, 0}},
           Case{4, 3, {3, 4, 5, 0, 1, 2}},
           Case{5, 2, {0, 3, 1, 4, 2, 5}},
           Case{6, 2, {3, 0, 4, 1, 5, 2}},
           Case{7, 2, {5, 2, 4, 1, 3, 0}},
           Case{8, 2, {2, 5, 1, 4, 0, 3}},
       }) {
    // upright takes its image by value, so the same source serves every case.
    const LinearImage out = upright(image, c.orientation);
    EXPECT_EQ(out.width, c.width) << c.orientation;
    std::vector<float> values;
    // One channel in three is enough here because the source has all three equal.
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) values.push_back(out.rgb[i]);
    EXPECT_EQ(values, c.upright) << c.orientation;
  }
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// A picture whose resampling is shared out in bands is the picture made in one piece,
// byte for byte, however many bands and in whatever order they run: every fit, images
// larger and smaller than the picture, a coarse shrink's partial extent.
TEST(Place, BandsOfTheResamplingMakeTheSamePicture) {
  struct Case {
    int width, height;
    Fit fit;
    double extent_x, extent_y;
  };
  const Case cases[] = {
      {1500, 1000, Fit::contain, 1500, 1000}, {700, 900, Fit::cover, 700, 900},
      {300, 200, Fit::stretch, 300, 200},     {512, 480, Fit::contain, 511.5, 480},
      {97, 1400, Fit::contain, 97, 1400},     {2000, 3, Fit::cover, 2000, 3}};
  std::uint32_t seed = 5;
  for (const Case& c : cases) {
    LinearImage shrunk{c.width, c.height, {}};
    shrunk.rgb.resize(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3);
    for (float& v : shrunk.rgb) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(seed >> 8) / 16777216.0f;
    }
    const FitPlan plan = plan_fit(c.width, c.height, c.fit);
    const LinearImage whole = fitted_picture(shrunk, c.extent_x, c.extent_y, plan);
    for (const int parts : {2, 3, 8, 1000}) {
      int ran = 0;
      const LinearImage banded =
          fitted_picture(shrunk, c.extent_x, c.extent_y, plan, parts,
                         [&ran](int n, const std::function<void(int)>& part) {
                           for (int i = n; i-- > 0; ++ran) part(i);  // last first
                         });
      EXPECT_GT(ran, 1);
      EXPECT_TRUE(banded.rgb == whole.rgb) << c.width << "x" << c.height << " in " << parts;
    }
  }
}

}  // namespace
}  // namespace imaging
