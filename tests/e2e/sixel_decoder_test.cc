// Sixel: decoded by libsixel's sixel2png to the exact image.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "picture/format.h"
#include "picture/png.h"
#include "protocols/sixel.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace protocols {
namespace {

TEST(Encodings, SixelDecodesToTheExactFrame) {
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 960}, std::pair{401, 301}}) {
    const picture::ScaledImage image =
        picture::scale_frame(zirn_test::test_frame(), w, h, picture::Shrink::exact_colours);
    const std::string six = d.write("a.six", sixel_sequence(image));
    ASSERT_TRUE(home.run("sixel2png -i " + six + " -o " + d.file("a.png")));
    const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png_file(d.file("a.png"));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, w);
    ASSERT_EQ(decoded->height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(decoded->at(x, y),
                  zirn_test::colour_hex(image.colours()[static_cast<std::size_t>(y * w + x)]))
            << w << ": " << x << "," << y;
  }
}

// Pictures that take each way of painting a band: broad areas in whole columns, thin
// lines across broad areas (each column's commonest colour first), a colour selected at a
// band's end and kept into the next.
TEST(Encodings, SixelOfFlatAreasAndThinLinesDecodesToTheExactFrame) {
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  picture::Frame bars{640, 480, std::vector<std::uint8_t>(640 * 480)};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)  // eight bars in a one-pixel white border, a thin red line
      bars.pixels[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(x == 0 || y == 0 || x == 639 || y == 479 ? 7
                                    : y == 200                               ? 2
                                                                             : x / 80);
  const std::string card_bytes = zirn_test::read_file(zirn_test::samples_dir() + "/testcard.pic");
  const picture::Frame card = picture::screen_frame(picture::decode_picture(
      {reinterpret_cast<const std::uint8_t*>(card_bytes.data()), card_bytes.size()}));
  for (const auto& [name, frame] : {std::pair{"bars", bars}, std::pair{"testcard", card}})
    for (int k : {1, 2}) {
      const std::string six = d.write("b.six", sixel_sequence(frame, k));
      ASSERT_TRUE(home.run("sixel2png -i " + six + " -o " + d.file("b.png")));
      const std::optional<zirn_test::RgbImage> decoded =
          zirn_test::decode_png_file(d.file("b.png"));
      ASSERT_TRUE(decoded);
      ASSERT_EQ(decoded->width, 640 * k);
      for (int y = 0; y < 480 * k; ++y)
        for (int x = 0; x < 640 * k; ++x)
          ASSERT_EQ(decoded->at(x, y), zirn_test::colour_hex(frame.at(x / k, y / k)))
              << name << " at " << k << ": " << x << "," << y;
    }
}

// A picture of w x h pixels: a background, then a few rectangles, each of one colour, of
// two colours dithered (a 4 x 4 ordered pattern at some level), or of noise in all eight.
picture::Frame random_picture(std::mt19937& random, int w, int h) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  picture::Frame f{
      w, h,
      std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h),
                                static_cast<std::uint8_t>(pick(8)))};
  for (int shapes = 1 + pick(6); shapes > 0; --shapes) {
    const int x0 = pick(w), y0 = pick(h);
    const int x1 = x0 + 1 + pick(w - x0), y1 = y0 + 1 + pick(h - y0);
    const int kind = pick(3), a = pick(8), b = pick(8), level = pick(17);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        f.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                 static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(kind == 0   ? a
                                      : kind == 1 ? (kBayer[y % 4][x % 4] < level ? a : b)
                                                  : pick(8));
  }
  return f;
}

// Hundreds of pictures of every kind, 1 to 120 pixels wide and 1 to 30 high (so a band of
// six rows and a word of eight columns end on each of their rows and columns), a few of
// the screen's size, at 1x to 3x, below up to seven clear rows: libsixel decodes each to
// exactly the picture, every pixel in its colour and not one painted past its edges.
TEST(Encodings, SixelOfManyRandomAndDitheredPicturesDecodesToExactlyThem) {
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  std::mt19937 random(2026);
  struct Case {
    picture::Frame frame;
    int factor, clear_top;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 300; ++i) {
    const bool large = i % 50 == 0;  // a few as large as the screen
    const int w = large ? 640 : 1 + static_cast<int>(random() % 120);
    const int h = large ? 480 : 1 + static_cast<int>(random() % 30);
    const int factor = large ? 1 : 1 + static_cast<int>(random() % 3);
    const int clear_top = static_cast<int>(random() % 8);
    cases.push_back({random_picture(random, w, h), factor, clear_top});
    d.write(std::to_string(i) + ".six", sixel_sequence(cases.back().frame, factor, clear_top));
  }
  // One shell for all of them: a decoder's start is most of its time.
  ASSERT_TRUE(home.run("cd " + d.path() +
                       " && for f in *.six; do sixel2png -i \"$f\" -o \"${f%.six}.png\" || exit 1; "
                       "done"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const picture::Frame& f = c.frame;
    const std::string what = std::to_string(i) + ": " + std::to_string(f.width) + " x " +
                             std::to_string(f.height) + " at " + std::to_string(c.factor) + ", " +
                             std::to_string(c.clear_top) + " clear";
    const std::optional<zirn_test::RgbImage> decoded =
        zirn_test::decode_png_file(d.file(std::to_string(i) + ".png"));
    ASSERT_TRUE(decoded) << what;
    ASSERT_EQ(decoded->width, f.width * c.factor) << what;
    ASSERT_EQ(decoded->height, f.height * c.factor + c.clear_top) << what;
    for (int y = c.clear_top; y < decoded->height; ++y)
      for (int x = 0; x < decoded->width; ++x)
        ASSERT_EQ(decoded->at(x, y),
                  zirn_test::colour_hex(f.at(x / c.factor, (y - c.clear_top) / c.factor)))
            << what << " at " << x << "," << y;
  }
}

// Whether a decoded image shows the frame at `factor`, each channel read as on from half
// up (img2sixel writes a full channel as 97%, and drops the rarest colours of some
// pictures for others).
bool shows(const zirn_test::RgbImage& image, const picture::Frame& f, int factor) {
  if (image.width != f.width * factor || image.height != f.height * factor) return false;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      std::uint32_t on = 0;
      for (int shift = 0; shift < 24; shift += 8)
        if (((image.at(x, y) >> shift) & 0xFF) >= 0x80) on |= 0xFFU << shift;
      if (on != zirn_test::colour_hex(f.at(x / factor, y / factor))) return false;
    }
  return true;
}

// The channels a sequence's colour definitions (#c;2;r;g;b) give as 97 (%).
std::size_t inexact_channels(const std::string& sixel) {
  std::size_t n = 0;
  for (std::size_t at = sixel.find('#'); at != std::string::npos; at = sixel.find('#', at + 1)) {
    const std::size_t end = sixel.find_first_not_of("0123456789;", at + 1);
    std::vector<std::string> fields{""};
    for (const char ch : sixel.substr(at + 1, end - at - 1)) {
      if (ch == ';')
        fields.emplace_back();
      else
        fields.back().push_back(ch);
    }
    if (fields.size() == 5 && fields[1] == "2")
      n += static_cast<std::size_t>(std::count(fields.begin() + 2, fields.end(), "97"));
  }
  return n;
}

// Seeded pictures of every kind (flat, dithered, noise; one to eight colours), small and
// of the screen's size, at 1x and 2x: our sequence is never longer than img2sixel's for a
// PNG of the same scaled frame (an 8-colour palette), wherever img2sixel's shows the
// picture. Exact colours are compared with exact colours: each full channel img2sixel
// writes as 97 (%) is counted as the 100 ours needs, a byte more; and where the last
// band runs past the picture's last row, ours says P2=1 so that those rows stay as they
// were, two bytes img2sixel's leaves out.
TEST(Encodings, SixelIsNeverLongerThanImg2sixels) {
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  std::mt19937 random(2027);
  struct Case {
    picture::Frame frame;
    int factor;
    std::string ours;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 60; ++i) {
    const bool large = i % 10 == 0;
    const int w = large ? 640 : 1 + static_cast<int>(random() % 200);
    const int h = large ? 480 : 1 + static_cast<int>(random() % 60);
    const int factor = 1 + static_cast<int>(random() % 2);
    picture::Frame f = random_picture(random, w, h);
    std::string ours = sixel_sequence(f, factor);
    const picture::Png png = picture::encode_png(f, factor);
    ASSERT_TRUE(png);
    d.write(std::to_string(i) + ".png", *png);
    cases.push_back({std::move(f), factor, std::move(ours)});
  }
  // One shell for all of them: a program's start is most of its time.
  ASSERT_TRUE(home.run("cd " + d.path() +
                       " && for f in *.png; do img2sixel \"$f\" > \"${f%.png}.six\" && "
                       "sixel2png -i \"${f%.png}.six\" -o \"${f%.png}.back.png\" || exit 1; done"));
  int compared = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string theirs = zirn_test::read_file(d.file(std::to_string(i) + ".six"));
    const std::optional<zirn_test::RgbImage> back =
        zirn_test::decode_png_file(d.file(std::to_string(i) + ".back.png"));
    ASSERT_TRUE(back) << i;
    if (!shows(*back, c.frame, c.factor)) continue;
    ++compared;
    const std::size_t allowed =
        theirs.size() + inexact_channels(theirs) + (c.frame.height * c.factor % 6 != 0 ? 2 : 0);
    EXPECT_LE(c.ours.size(), allowed)
        << i << ": " << c.frame.width << " x " << c.frame.height << " at " << c.factor;
  }
  RecordProperty("compared_with_img2sixel", compared);
  EXPECT_GE(compared, 40) << "img2sixel showed too few of the pictures to compare";
}

}  // namespace
}  // namespace protocols
