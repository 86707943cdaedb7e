// Images in: every format the converter promises, orientation, transparency, grey and
// 16-bit samples, colour profiles and the three fits, each checked on the colours that
// come out.
#include "images/image_in.h"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include "convert/input.h"
#include "imaging/light.h"
#include "imaging/orient.h"
#include "imaging/place.h"
#include "picture/format.h"
#include "picture/signature.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace images {
namespace {

using imaging::Dither;

using zirn_test::encode_image;
using zirn_test::Pixels;

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ImageSource in_memory(const std::string& bytes) { return ImageSource{-1, span_of(bytes)}; }

bool is_image(const std::string& bytes) { return read_header(in_memory(bytes)).ok(); }

// The image's header read, then the image loaded and fitted, as the converter does it.
Result<imaging::LinearImage> load_linear(const std::string& bytes, Fit fit) {
  const Result<ImageHeader> header = read_header(in_memory(bytes));
  if (!header) return header.failure();
  return load_fitted(in_memory(bytes), *header, fit);
}

picture::Frame load(const std::string& bytes, Fit fit = Fit::contain, Dither d = Dither::none) {
  const Result<imaging::LinearImage> loaded = load_linear(bytes, fit);
  EXPECT_TRUE(loaded) << (loaded ? "" : describe(loaded.failure()));
  if (!loaded) return {};
  return imaging::reduce_colours(*loaded, d);
}

// A 512 x 480 picture of the eight colours in stripes and blocks.
int card_colour(int x, int y) { return (x / 37 + y / 23 * 3) % 8; }
Pixels card(int bands = 3) {
  return {picture::kWidth, picture::kHeight, bands, false, [](int x, int y, int b) {
            const picture::Rgb c =
                picture::colour_rgb(static_cast<std::uint8_t>(card_colour(x, y)));
            if (b == 3) return 255;
            return int{b == 0 ? c.r : b == 1 ? c.g : c.b};
          }};
}
picture::Frame card_frame() {
  picture::Frame f{picture::kWidth, picture::kHeight, {}};
  for (int y = 0; y < picture::kHeight; ++y)
    for (int x = 0; x < picture::kWidth; ++x)
      f.pixels.push_back(static_cast<std::uint8_t>(card_colour(x, y)));
  return f;
}

double share(const picture::Frame& f, const std::function<bool(std::uint8_t)>& which) {
  int n = 0;
  for (std::uint8_t c : f.pixels) n += which(c);
  return static_cast<double>(n) / static_cast<double>(f.pixels.size());
}

TEST(ImageIn, LosslessFormatsOfTheRightSizeComeThroughExactly) {
  // BMP through ImageMagick: every loader allowed.
  ASSERT_TRUE(start_vips("zirn_tests", 1, 4, true));
  for (const char* suffix : {".png", ".tif", ".webp[lossless]", ".gif", ".bmp"}) {
    const std::string bytes = encode_image(card(), suffix);
    EXPECT_TRUE(is_image(bytes)) << suffix;
    for (Dither d : {Dither::diffusion, Dither::ordered, Dither::none})
      EXPECT_EQ(load(bytes, Fit::contain, d), card_frame()) << suffix;
  }
  // Grey, at 8 and 16 bits: black and white only.
  for (const bool sixteen : {false, true}) {
    const int white = sixteen ? 65535 : 255;
    const Pixels grey{picture::kWidth, picture::kHeight, 1, sixteen,
                      [white](int x, int y, int) { return (x / 8 + y / 8) % 2 ? white : 0; }};
    const picture::Frame f = load(encode_image(grey, ".png"), Fit::contain, Dither::diffusion);
    for (int y = 0; y < picture::kHeight; ++y)
      for (int x = 0; x < picture::kWidth; ++x)
        ASSERT_EQ(f.at(x, y), (x / 8 + y / 8) % 2 ? 7 : 0) << sixteen << " " << x << "," << y;
  }
}

TEST(ImageIn, JpegIsCloseAndKeepsItsColours) {
  zirn_test::start_image_library();
  const picture::Frame f = load(encode_image(card(), ".jpg[Q=95]"), Fit::contain, Dither::none);
  const picture::Frame want = card_frame();
  int same = 0;
  for (std::size_t i = 0; i < f.pixels.size(); ++i) same += f.pixels[i] == want.pixels[i];
  EXPECT_GT(same, static_cast<int>(f.pixels.size() * 95 / 100));
}

TEST(ImageIn, TransparencyIsLaidOverBlackInLinearLight) {
  zirn_test::start_image_library();
  // White: opaque on the left third, half covered in the middle, clear on the right.
  const Pixels p{picture::kWidth, picture::kHeight, 4, false, [](int x, int, int b) {
                   if (b < 3) return 255;
                   return x < 170 ? 255 : x < 340 ? 128 : 0;
                 }};
  const Result<imaging::LinearImage> loaded = load_linear(encode_image(p, ".png"), Fit::contain);
  ASSERT_TRUE(loaded);
  const picture::Frame f = imaging::reduce_colours(*loaded, Dither::diffusion);
  // The share of white pixels in columns x0 to x1 - 1 (the rest is black).
  auto part = [&](int x0, int x1) {
    int white = 0;
    for (int y = 0; y < picture::kHeight; ++y)
      for (int x = x0; x < x1; ++x) white += f.at(x, y) == 7;
    return static_cast<double>(white) / ((x1 - x0) * picture::kHeight);
  };
  EXPECT_EQ(part(0, 170), 1.0);
  EXPECT_NEAR(part(170, 340), 128.0 / 255.0, 0.02);  // half the light, not sRGB's half
  EXPECT_EQ(part(340, 512), 0.0);
}

TEST(ImageIn, OrientationIsApplied) {
  zirn_test::start_image_library();
  // A white portrait image, recorded as turned a quarter: upright it is landscape.
  const Pixels portrait{240, 320, 3, false, [](int, int, int) { return 255; }};
  for (const int orientation : {0, 6}) {
    Pixels p = portrait;
    p.orientation = orientation;
    const picture::Frame f = load(encode_image(p, ".jpg"));
    // Landscape 4:3 in 512 x 480: bands above and below; portrait: bands either side.
    const bool landscape = orientation == 6;
    EXPECT_EQ(f.at(256, 10), landscape ? 0 : 7) << orientation;
    EXPECT_EQ(f.at(10, 240), landscape ? 7 : 0) << orientation;
  }
}

TEST(ImageIn, FitContainCoverAndStretch) {
  zirn_test::start_image_library();
  // 1024 x 480: red on the left quarter, blue on the rest.
  const std::string wide =
      encode_image({1024, 480, 3, false,
                    [](int x, int, int b) { return (x < 256 ? b == 0 : b == 2) ? 255 : 0; }},
                   ".png");
  struct Case {
    Fit fit;
    int top_left, middle_left;  // colours at (10, 10) and (10, 240)
  };
  const int red = picture::colour_number({255, 0, 0}), blue = picture::colour_number({0, 0, 255});
  for (const Case& c :
       {Case{Fit::contain, 0, red}, Case{Fit::cover, blue, blue}, Case{Fit::stretch, red, red}}) {
    const picture::Frame f = load(wide, c.fit);
    EXPECT_EQ(f.at(10, 10), c.top_left) << static_cast<int>(c.fit);
    EXPECT_EQ(f.at(10, 240), c.middle_left) << static_cast<int>(c.fit);
  }
}

TEST(ImageIn, AJpegShrunkOnLoadKeepsTheMeanLightOfFineStripes) {
  zirn_test::start_image_library();
  // Columns black and white in turn: half the light (linear 0.5), where averaged as sRGB
  // values they would give 128, a fifth of it. The loader's own shrink averages sRGB
  // values, so it takes at most half the way, and the last half (or all, where less
  // than twice the picture) goes in linear light: at 2 and 3 times the picture it does
  // not shrink at all.
  for (const int times : {2, 3}) {
    SCOPED_TRACE(times);
    const std::string stripes =
        encode_image({picture::kWidth * times, picture::kHeight * times, 1, false,
                      [](int x, int, int) { return x % 2 != 0 ? 255 : 0; }},
                     ".jpg[Q=100,strip]");
    const Result<imaging::LinearImage> loaded = load_linear(stripes, Fit::contain);
    ASSERT_TRUE(loaded);
    double sum = 0;
    for (const float v : loaded->rgb) sum += v;
    EXPECT_NEAR(sum / static_cast<double>(loaded->rgb.size()), 0.5, 0.03);
  }
}

TEST(ImageIn, ColourProfilesAreConvertedToSrgb) {
  zirn_test::start_image_library();
  // sRGB's pure red in Display P3's numbers (about 234, 51, 35), with that profile.
  VipsImage* red = nullptr;
  const std::string srgb_red =
      encode_image({64, 64, 3, false, [](int, int, int b) { return b == 0 ? 255 : 0; }}, ".png");
  red = vips_image_new_from_buffer(srgb_red.data(), srgb_red.size(), "", nullptr);
  ASSERT_NE(red, nullptr);
  VipsImage* p3 = nullptr;
  if (vips_icc_transform(red, &p3, "p3", "input_profile", "srgb", nullptr) != 0) {
    g_object_unref(red);
    GTEST_SKIP() << "this libvips has no Display P3 profile";
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(vips_image_write_to_buffer(p3, ".png", &buffer, &length, nullptr), 0);
  const std::string tagged(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(p3);
  g_object_unref(red);
  // Read as its profile says, it is red again: no green from the P3 numbers' 51.
  const picture::Frame f = load(tagged, Fit::stretch, Dither::diffusion);
  EXPECT_LT(share(f, [](std::uint8_t c) { return picture::colour_rgb(c).g == 255; }), 0.005);
  EXPECT_GT(share(f, [](std::uint8_t c) { return picture::colour_rgb(c).r == 255; }), 0.99);
}

TEST(ImageIn, WhatIsNotAnImage) {
  // Started as the converter starts it, every module of the system loaded (as with
  // --allow-untrusted): where zirn's own module for other programs is installed, a raw
  // picture must still be no image to the converter.
  ASSERT_TRUE(start_vips("zirn_tests", 1, 4, true));
  const std::string png = encode_image(card(), ".png");
  // The signature is there and the rest is not: damaged or truncated, not "not an image".
  const Result<ImageHeader> header =
      read_header(in_memory(png.substr(0, 60) + std::string(200, 'x')));
  ASSERT_FALSE(header);
  EXPECT_NE(header.failure().problem, Problem::not_image);
  std::string flipped = png;
  flipped[flipped.size() / 2] ^= 0x55;
  const Result<imaging::LinearImage> damaged = load_linear(flipped, Fit::contain);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.failure().problem, Problem::damaged) << describe(damaged.failure());
  const std::string jpeg = encode_image(card(), ".jpg");
  const Result<imaging::LinearImage> cut =
      load_linear(jpeg.substr(0, jpeg.size() / 2), Fit::contain);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.failure().problem, Problem::truncated) << describe(cut.failure());
  // Raw pictures are not images, not even to ImageMagick's guesses.
  for (const std::string& raw :
       {std::string(picture::kPictureBytes, '\0'), std::string(picture::kPictureBytes, '\xff'),
        std::string("BM") + std::string(picture::kPictureBytes - 2, '\x11')})
    EXPECT_FALSE(is_image(raw));
}

TEST(ImageIn, ADrawingCutShortIsTruncatedAndOneWholeButInvalidIsDamaged) {
  zirn_test::start_image_library();
  // The SVG loader reads every byte before it parses any, so its reads cannot tell: the
  // markup does, by whether it reaches its root's end tag. This drawing holds what could
  // be taken for that end: a quoted ">" and "/>", a comment, a CDATA section, a
  // declaration's subset and an inner <svg> of its own.
  const std::string whole =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY e \"x>\">]>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">"
      "<!-- </svg> --><title><![CDATA[</svg>]]></title>"
      "<svg width=\"32\"><rect id=\"a>/\" width=\"10\" height=\"10\" fill=\"red\"/></svg>"
      "<rect x=\"40\" width=\"10\" height=\"10\" fill=\"blue\"/></svg>\n";
  ASSERT_TRUE(load_linear(whole, Fit::contain)) << "the drawing itself draws";
  // Cut anywhere from within its root's start tag to within its end tag: truncated.
  const std::size_t root = whole.find("<svg"), end = whole.rfind("</svg>");
  for (std::size_t cut = root + 5; cut < end + 6; ++cut) {
    const Result<imaging::LinearImage> r = load_linear(whole.substr(0, cut), Fit::contain);
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.failure().problem, Problem::truncated)
        << cut << ": " << whole.substr(0, cut) << "\n"
        << describe(r.failure());
  }
  // Whole, ending with the root's end tag or past it, but invalid: damaged.
  const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">";
  struct Case {
    std::string what, bytes;
  };
  for (const Case& c : {
           Case{"an element left open", open + "<rect width=\"10\" height=\"10\"></svg>\n"},
           Case{"a mismatched end tag", open + "<g></a></svg>"},
           Case{"bytes after the root", open + "</svg>\nand more"},
           Case{"text before the root", "a drawing: " + open + "</svg>"},
           Case{"an undefined entity", open + "<title>&nope;</title></svg>"},
           Case{"an attribute twice", open + "<rect x=\"1\" x=\"2\"/></svg>"},
           Case{"an empty root that draws nothing", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
       }) {
    const Result<imaging::LinearImage> r = load_linear(c.bytes, Fit::contain);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.failure().problem, Problem::damaged) << c.what << ": " << describe(r.failure());
  }
}

// The bytes gzip'd (an SVGZ of a drawing), as one whole gzip stream.
std::string gzipped(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(::deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(::deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  ::deflateEnd(&z);
  return out;
}

TEST(ImageIn, ACompressedDrawingIsTruncatedOrDamagedAsItsMarkupAndItsGzipSay) {
  zirn_test::start_image_library();
  // An SVGZ is cut short when its gzip stream ends early, or when the markup inside a
  // whole stream does (as a drawing's own); whole in both, but invalid, or with its gzip
  // data or check wrong, it is damaged.
  const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">";
  // Long enough that the loader's look at its start does not reach its end.
  std::string words;
  for (int i = 0; i < 2000; ++i) words += std::to_string(i * 7919 % 10007) + " ";
  const std::string whole =
      open + "<!-- " + words + "--><rect width=\"30\" height=\"20\" fill=\"red\"/></svg>\n";
  const std::string svgz = gzipped(whole);
  ASSERT_TRUE(load_linear(svgz, Fit::contain)) << "the drawing itself draws";
  struct Case {
    std::string what, bytes;
    Problem problem;
  };
  std::vector<Case> cases = {
      {"an element left open", gzipped(open + "<rect width=\"10\" height=\"10\"></svg>\n"),
       Problem::damaged},
      {"a mismatched end tag", gzipped(open + "<g></a></svg>"), Problem::damaged},
      {"an attribute twice", gzipped(open + "<rect x=\"1\" x=\"2\"/></svg>"), Problem::damaged},
      {"markup cut short, gzip'd whole", gzipped(whole.substr(0, whole.size() - 10)),
       Problem::truncated},
  };
  // gzip's trailer: the CRC-32 of what it holds, then its length, 4 bytes each.
  std::string wrong_check = svgz;
  wrong_check[wrong_check.size() - 8] = static_cast<char>(wrong_check[wrong_check.size() - 8] ^ 1);
  cases.push_back({"its check wrong", wrong_check, Problem::damaged});
  for (std::size_t cut = 100; cut < svgz.size(); cut += 7)
    cases.push_back(
        {"gzip cut at " + std::to_string(cut), svgz.substr(0, cut), Problem::truncated});
  for (const Case& c : cases) {
    const Result<imaging::LinearImage> r = load_linear(c.bytes, Fit::contain);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.failure().problem, c.problem) << c.what << ": " << describe(r.failure());
  }
}

TEST(ImageIn, UprightAgreesWithTheLibrarysOwnTurnForEveryOrientation) {
  zirn_test::start_image_library();
  // 3 x 2 grey pixels 0, 40, 80 / 120, 160, 200.
  const std::vector<std::uint8_t> grey = {0, 40, 80, 120, 160, 200};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    VipsImage* image =
        vips_image_new_from_memory_copy(grey.data(), grey.size(), 3, 2, 1, VIPS_FORMAT_UCHAR);
    ASSERT_NE(image, nullptr);
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    VipsImage* turned = nullptr;
    ASSERT_EQ(vips_autorot(image, &turned, nullptr), 0);
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(turned, &size);
    const std::vector<std::uint8_t> theirs(static_cast<std::uint8_t*>(memory),
                                           static_cast<std::uint8_t*>(memory) + size);
    const int their_width = turned->Xsize;
    g_free(memory);
    g_object_unref(turned);
    g_object_unref(image);
    imaging::LinearImage ours{3, 2, {}};
    for (std::uint8_t v : grey) ours.rgb.insert(ours.rgb.end(), 3, static_cast<float>(v));
    const imaging::LinearImage up = imaging::upright(ours, orientation);
    EXPECT_EQ(up.width, their_width) << orientation;
    std::vector<std::uint8_t> values;
    for (std::size_t i = 0; i < up.rgb.size(); i += 3)
      values.push_back(static_cast<std::uint8_t>(up.rgb[i]));
    EXPECT_EQ(values, theirs) << orientation;
  }
}

}  // namespace
}  // namespace images

namespace images {
namespace {

// The pixels a web page gets of a PNG (8-bit RGBA, unpremultiplied) fitted by the image
// maths alone give the very light the converter gets from the PNG through the library:
// the same widening to 16 bits, the same coverage, the same shrink and resampling. Sizes
// on both sides of the picture's, every fit, grey, RGB and alpha.
TEST(ImagesIn, EightBitPixelsFitAsTheLibraryReadsThem) {
  struct Case {
    int width, height, bands;
  };
  const Case cases[] = {{512, 480, 3}, {512, 480, 4}, {300, 200, 3}, {1031, 677, 4},
                        {97, 1400, 2}, {640, 480, 1}, {1, 1, 3},     {2000, 3, 4}};
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 24);
  };
  for (const Case& c : cases) {
    const auto w = static_cast<std::size_t>(c.width), bands = static_cast<std::size_t>(c.bands);
    std::vector<std::uint8_t> samples(w * static_cast<std::size_t>(c.height) * bands);
    for (std::uint8_t& s : samples) s = static_cast<std::uint8_t>(next());
    const Pixels pixels{
        c.width, c.height, c.bands, false, [&](int x, int y, int b) {
          const auto at = (static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * bands +
                          static_cast<std::size_t>(b);
          return int{samples[at]};
        }};
    const std::string png = encode_image(pixels, ".png");
    // What a browser's ImageData holds of it.
    std::vector<std::uint8_t> rgba;
    for (std::size_t p = 0; p < samples.size(); p += bands) {
      const std::uint8_t* s = samples.data() + p;
      const bool grey = bands <= 2, alpha = bands == 2 || bands == 4;
      for (std::size_t k = 0; k < 3; ++k) rgba.push_back(grey ? s[0] : s[k]);
      rgba.push_back(alpha ? s[bands - 1] : 255);
    }
    for (const Fit fit : {Fit::contain, Fit::cover, Fit::stretch}) {
      const Result<imaging::LinearImage> theirs = load_linear(png, fit);
      ASSERT_TRUE(theirs) << c.width << "x" << c.height;
      const imaging::LinearImage ours = imaging::fit_rgba8(rgba, c.width, c.height, fit);
      EXPECT_EQ(ours.width, theirs->width);
      EXPECT_TRUE(ours.rgb == theirs->rgb)
          << c.width << "x" << c.height << " bands " << c.bands << " fit " << static_cast<int>(fit);
    }
  }
}

// An 8-bit image, which the converter reads as it is, gives the very light of the same
// samples widened to 16 bits as the library widens them, which it reads the 16-bit way:
// grey and colour, with and without coverage, shrunk or not.
TEST(ImagesIn, EightBitSamplesGiveTheLightOfTheirSixteenBitWidening) {
  struct Case {
    int width, height, bands;
  };
  const Case cases[] = {{512, 480, 3}, {1200, 700, 4}, {640, 480, 1}, {300, 1100, 2}, {7, 5, 3}};
  std::uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 24);
  };
  for (const Case& c : cases) {
    std::vector<int> samples(static_cast<std::size_t>(c.width) *
                             static_cast<std::size_t>(c.height) *
                             static_cast<std::size_t>(c.bands));
    for (int& s : samples) s = next();
    const auto sample = [&](int x, int y, int b) {
      return samples[(static_cast<std::size_t>(y) * static_cast<std::size_t>(c.width) +
                      static_cast<std::size_t>(x)) *
                         static_cast<std::size_t>(c.bands) +
                     static_cast<std::size_t>(b)];
    };
    const std::string narrow = encode_image({c.width, c.height, c.bands, false, sample}, ".png");
    const std::string wide = encode_image(
        {c.width, c.height, c.bands, true,
         [&](int x, int y, int b) {
           const int v = sample(x, y, b);
           // Coverage widens by 257 (the library's full coverage of each width), colour as
           // widen_to_16 says.
           const bool coverage = b == (c.bands <= 2 ? 1 : 3);
           return coverage ? v * 257 : int{imaging::widen_to_16(static_cast<std::uint8_t>(v))};
         }},
        ".png");
    for (const Fit fit : {Fit::contain, Fit::cover}) {
      const Result<imaging::LinearImage> from8 = load_linear(narrow, fit);
      const Result<imaging::LinearImage> from16 = load_linear(wide, fit);
      ASSERT_TRUE(from8 && from16) << c.width << "x" << c.height;
      EXPECT_TRUE(from8->rgb == from16->rgb)
          << c.width << "x" << c.height << " bands " << c.bands << " fit " << static_cast<int>(fit);
    }
  }
}

}  // namespace
}  // namespace images
