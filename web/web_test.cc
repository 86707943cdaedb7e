// The WebAssembly's C++, natively: the calls the page makes give the converter's picture
// however the rows are fed, and refuse what is out of range; the PNG reader gives libpng's
// samples of each colour type and depth, and reads any bytes without harm.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/place.h"
#include "picture/format.h"
#include "tests/support/png_make.h"
#include "web/jpeg_profile.h"
#include "web/png_read.h"
#include "web/srgb_profile.h"
#include "web/zirn_web.h"

namespace web {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> v(n);
  for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(byte(rng));
  return v;
}

// The picture of an RGBA image through the page's calls, fed `strip` rows at a time.
std::vector<std::uint8_t> through_calls(const std::vector<std::uint8_t>& rgba, int w, int h,
                                        int fit, int dither, int strip) {
  std::vector<std::uint8_t> out(picture::kPictureBytes);
  EXPECT_EQ(zirn_fit_begin(w, h, fit), 1);
  for (int y = 0; y < h; y += strip)
    zirn_fit_rows(rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                  std::min(strip, h - y));
  EXPECT_EQ(zirn_fit_end(dither, out.data()), 1);
  return out;
}

TEST(WebCalls, APictureIsTheSameHoweverItsRowsAreFed) {
  const int w = 701, h = 333;
  const std::vector<std::uint8_t> rgba = random_bytes(static_cast<std::size_t>(w) * h * 4, 9);
  for (int fit = 0; fit < 3; ++fit)
    for (int dither = 0; dither < 3; ++dither) {
      const std::vector<std::uint8_t> whole = picture::encode_picture(
          imaging::reduce_colours(imaging::fit_rgba8(rgba, w, h, static_cast<imaging::Fit>(fit)),
                                  static_cast<imaging::Dither>(dither)));
      for (const int strip : {1, 7, 64, h})
        EXPECT_EQ(through_calls(rgba, w, h, fit, dither, strip), whole)
            << fit << " " << dither << " " << strip;
    }
}

TEST(WebCalls, RefuseWhatIsOutOfRangeOrUnfinished) {
  std::vector<std::uint8_t> out(picture::kPictureBytes, 0xAA);
  const std::vector<std::uint8_t> row(40, 255);
  EXPECT_EQ(zirn_fit_begin(0, 5, 0), 0);
  EXPECT_EQ(zirn_fit_begin(5, 5, 3), 0);
  EXPECT_EQ(zirn_fit_end(0, out.data()), 0);  // nothing begun
  ASSERT_EQ(zirn_fit_begin(10, 2, 0), 1);
  zirn_fit_rows(row.data(), 1);
  EXPECT_EQ(zirn_fit_end(0, out.data()), 0);  // a row short
  EXPECT_EQ(out, std::vector<std::uint8_t>(picture::kPictureBytes, 0xAA));
  ASSERT_EQ(zirn_fit_begin(10, 2, 0), 1);
  zirn_fit_rows(row.data(), 1);
  zirn_fit_rows(row.data(), 1);
  EXPECT_EQ(zirn_fit_end(3, out.data()), 0);  // no such dither
  EXPECT_EQ(zirn_picture_to_png(nullptr, 0, 0, 9), 0u);
}

TEST(WebCalls, PicturesAreReadAsTheViewerShowsThem) {
  // A short file: the first plane's first row all set (blue), the rest blank.
  std::vector<std::uint8_t> file(picture::kRowBytes, 0xFF);
  std::vector<std::uint8_t> rgba(640 * 480 * 4);
  ASSERT_EQ(zirn_decode_picture(file.data(), file.size(), 0, rgba.data()), 512);
  EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin() + 512 * 4, rgba.begin() + 512 * 4 + 4)),
            (std::vector<std::uint8_t>{0, 0, 0, 255}));
  ASSERT_EQ(zirn_decode_picture(file.data(), file.size(), 1, rgba.data()), 640);
  EXPECT_EQ(rgba[63 * 4 + 2], 0);    // the screen's black edge
  EXPECT_EQ(rgba[64 * 4 + 2], 255);  // the picture's first pixel
  const std::size_t n = zirn_picture_to_png(file.data(), file.size(), 0, 2);
  ASSERT_GT(n, 8u);
  EXPECT_EQ(std::string(zirn_png_data(), 4), "\x89PNG");
}

// What read_png hands on: the header and every row's samples, 8-bit ones widened to ints.
struct Collected : PngSink {
  PngHeader header;
  std::vector<std::vector<int>> rows;
  bool begin(const PngHeader& h) override {
    header = h;
    return true;
  }
  void row8(std::span<const std::uint8_t> rgba) override {
    rows.emplace_back(rgba.begin(), rgba.end());
  }
  void row16(std::span<const std::uint16_t> rgba) override {
    rows.emplace_back(rgba.begin(), rgba.end());
  }
};

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<int> pixel(const Collected& c, int x, int y) {
  const auto& row = c.rows[static_cast<std::size_t>(y)];
  return {row.begin() + x * 4, row.begin() + x * 4 + 4};
}

using zirn_test::be32;
using zirn_test::make_png;
using zirn_test::png_chunk;
using zirn_test::PngLayout;

// Each colour type and depth as libpng expands it for libvips: grey below 8 bits widened
// to 0-255, 16 bits kept, tRNS a clear colour, palette entries past PLTE black and opaque,
// a tRNS longer than the palette dropped whole; Adam7 gives the same rows.
TEST(ReadPng, GivesLibpngsSamples) {
  struct Case {
    PngLayout layout;
    int x, y;
    std::vector<int> rgba;
  };
  const auto grey = [](int x, int y, int) { return (x + y) % 4; };
  const std::string palette = "\x10\x20\x30\x40\x50\x60";
  const std::vector<Case> cases = {
      {{5, 3, 2, 0, false, "", grey}, 2, 1, {255, 255, 255, 255}},
      {{5, 3, 2, 0, false, "", grey}, 1, 1, {170, 170, 170, 255}},
      {{5, 3, 2, 0, true, "", grey}, 1, 1, {170, 170, 170, 255}},
      {{5, 3, 2, 0, false, png_chunk("tRNS", std::string("\0\x02", 2)), grey},
       1,
       1,
       {170, 170, 170, 0}},
      {{4, 2, 16, 4, false, "", [](int x, int, int i) { return i == 0 ? 1000 * x + 1 : 40000; }},
       3,
       0,
       {3001, 3001, 3001, 40000}},
      {{4, 2, 16, 2, true, png_chunk("tRNS", be32(0x00010002) + std::string("\0\x03", 2)),
        [](int x, int, int i) { return x == 2 ? i + 1 : 7; }},
       2,
       1,
       {1, 2, 3, 0}},
      {{9, 9, 4, 3, true, png_chunk("PLTE", palette) + png_chunk("tRNS", "\x80"),
        [](int x, int, int) { return x % 3; }},
       7,
       8,
       {0x40, 0x50, 0x60, 255}},
      {{9, 9, 4, 3, true, png_chunk("PLTE", palette) + png_chunk("tRNS", "\x80"),
        [](int x, int, int) { return x % 3; }},
       6,
       8,
       {0x10, 0x20, 0x30, 0x80}},
      {{9, 9, 4, 3, false, png_chunk("PLTE", palette) + png_chunk("tRNS", "\x80"),
        [](int x, int, int) { return x % 3; }},
       8,
       8,
       {0, 0, 0, 255}},
      {{9, 9, 1, 3, false, png_chunk("PLTE", palette) + png_chunk("tRNS", "\x80\x80\x80"),
        [](int x, int, int) { return x % 2; }},
       0,
       0,
       {0x10, 0x20, 0x30, 255}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Collected c;
    const auto read = read_png(span_of(make_png(cases[i].layout)), 1000, c);
    ASSERT_TRUE(read) << i << ": " << read.failure().text;
    ASSERT_EQ(c.rows.size(), static_cast<std::size_t>(cases[i].layout.height)) << i;
    EXPECT_EQ(c.header.sixteen, cases[i].layout.depth == 16) << i;
    EXPECT_EQ(pixel(c, cases[i].x, cases[i].y), cases[i].rgba) << i;
  }
}

// Every other PNG is refused for its reason: EXIF (read another way), too
// many pixels, and damage of each kind; nothing reaches the sink then.
TEST(ReadPng, RefusesWhatItDoesNotRead) {
  const auto plain = [](const std::string& chunks) {
    return make_png({6, 4, 8, 2, false, chunks, [](int x, int, int) { return x; }});
  };
  std::string bad_crc = plain("");
  bad_crc[bad_crc.size() - 14] ^= 1;
  std::string bad_ancillary = plain(png_chunk("tEXt", std::string("a\0b", 3)));
  bad_ancillary[33 + 8] ^= 1;  // its data: the chunk is dropped, the image reads
  struct Case {
    std::string bytes;
    PngRefusal why;
  };
  const std::vector<Case> cases = {
      {"GIF89a", PngRefusal::kNotPng},
      {plain(png_chunk("eXIf", "MM")), PngRefusal::kOwnColour},
      {make_png({2000, 2000, 8, 0, false, "", [](int, int, int) { return 0; }}),
       PngRefusal::kTooLarge},
      {bad_crc, PngRefusal::kDamaged},
      {plain("").substr(0, 40), PngRefusal::kDamaged},
      {plain(png_chunk("XYZW", "")), PngRefusal::kDamaged},
      {make_png({6, 4, 8, 3, false, "", [](int, int, int) { return 0; }}), PngRefusal::kDamaged},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Collected c;
    const auto read = read_png(span_of(cases[i].bytes), 1'000'000, c);
    ASSERT_FALSE(read) << i;
    EXPECT_EQ(read.failure().why, cases[i].why) << i << ": " << read.failure().text;
    EXPECT_TRUE(c.rows.empty()) << i;
  }
  Collected c;
  EXPECT_TRUE(read_png(span_of(bad_ancillary), 1000, c));
}

// An embedded profile is inflated and handed on, once, as libpng keeps it: not after an
// sRGB chunk, not after the data, not a second one, not one that does not inflate; a sink
// that does not apply it refuses the image.
TEST(ReadPng, HandsOnTheProfileLibpngKeeps) {
  const std::string profile = "a profile's bytes";
  const std::string iccp =
      png_chunk("iCCP", std::string("icc\0\0", 5) + zirn_test::stored_zlib(profile));
  const std::string other =
      png_chunk("iCCP", std::string("two\0\0", 5) + zirn_test::stored_zlib("another"));
  const auto png = [](const std::string& chunks) {
    return make_png({3, 2, 8, 2, false, chunks, [](int x, int, int) { return x; }});
  };
  std::string after_data = png("");
  after_data.insert(after_data.size() - 12, iccp);
  struct Case {
    std::string bytes, profile;
  };
  for (const Case& c : std::vector<Case>{
           {png(iccp), profile},
           {png(iccp + other), profile},
           {png(png_chunk("sRGB", std::string(1, '\0')) + iccp), ""},
           {png(png_chunk("iCCP", std::string("icc\0\0\x78\x01\xff", 8))), ""},
           {png(png_chunk("iCCP", std::string("icc\0\x01", 5) + zirn_test::stored_zlib(profile))),
            ""},
           {after_data, ""},
       }) {
    Collected got;
    ASSERT_TRUE(read_png(span_of(c.bytes), 1000, got));
    EXPECT_EQ(std::string(got.header.profile.begin(), got.header.profile.end()), c.profile);
  }
  struct Refusing : Collected {
    bool begin(const PngHeader& /*header*/) override { return false; }
  } refusing;
  const auto read = read_png(span_of(png(iccp)), 1000, refusing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.failure().why, PngRefusal::kOwnColour);
  EXPECT_TRUE(refusing.rows.empty());
}

// The chunks' CRCs made right again after bytes were changed, so that a change reaches
// the header, the palette and the image data rather than being refused at the CRC.
std::string with_crcs_made_right(std::string png) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t n = (std::uint32_t{static_cast<std::uint8_t>(png[at])} << 24) |
                            (std::uint32_t{static_cast<std::uint8_t>(png[at + 1])} << 16) |
                            (std::uint32_t{static_cast<std::uint8_t>(png[at + 2])} << 8) |
                            std::uint32_t{static_cast<std::uint8_t>(png[at + 3])};
    if (n > png.size() - at - 12) break;
    png.replace(at + 8 + n, 4, be32(zirn_test::crc32_of(png.substr(at + 4, n + 4))));
    at += n + 12;
  }
  return png;
}

// Any bytes: every cut of two PNGs and thousands of changes to them (CRCs made right)
// read or are refused, and whatever reads hands on the rows its header promised.
TEST(ReadPng, ReadsAnyBytesWithoutHarm) {
  const std::vector<std::string> pngs = {
      make_png({13, 11, 4, 3, true,
                png_chunk("PLTE", std::string(30, '\x55')) + png_chunk("tRNS", "\x01\x02"),
                [](int x, int y, int) { return (x * y) % 16; }}),
      make_png(
          {9, 7, 16, 6, true, "", [](int x, int y, int i) { return x * 7000 + y * 300 + i; }})};
  std::mt19937 rng(32);
  int read = 0;
  for (const std::string& png : pngs) {
    for (std::size_t n = 0; n < png.size(); ++n) {
      Collected c;
      if (read_png(span_of(png.substr(0, n)), 1'000'000, c)) ++read;
    }
    for (int k = 0; k < 4000; ++k) {
      std::string changed = png;
      std::uniform_int_distribution<std::size_t> where(8, changed.size() - 1);
      for (int m = 1 + k % 3; m > 0; --m) changed[where(rng)] = static_cast<char>(rng());
      Collected c;
      const auto result = read_png(span_of(with_crcs_made_right(changed)), 1'000'000, c);
      if (!result) continue;
      ++read;
      ASSERT_EQ(c.rows.size(), static_cast<std::size_t>(c.header.height));
      for (const auto& row : c.rows)
        ASSERT_EQ(row.size(), static_cast<std::size_t>(c.header.width) * 4);
    }
  }
  EXPECT_GT(read, 0);
}

// A JPEG's header up to its first scan: SOI, `segments` (markers with their lengths and
// data, or bytes as they are), a baseline frame of `components`, SOS.
std::string jpeg_segment(int marker, const std::string& data) {
  const std::size_t length = data.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                     static_cast<char>(length & 0xFF)} +
         data;
}
std::string icc_segment(int number, int count, const std::string& part) {
  return jpeg_segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(number) +
                                static_cast<char>(count) + part);
}
std::string jpeg_header(const std::string& segments, int components = 3) {
  std::string frame("\x08\x00\x10\x00\x10", 5);
  frame += static_cast<char>(components);
  for (int c = 0; c < components; ++c) frame += std::string{static_cast<char>(c + 1), '\x11', 0};
  return std::string("\xFF\xD8", 2) + segments + jpeg_segment(0xC0, frame) +
         jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "scan data";
}
std::string profile_of(const std::string& jpeg) {
  const auto colour = read_jpeg_colour(span_of(jpeg));
  return colour ? std::string(colour->profile.begin(), colour->profile.end()) : "none";
}

// As libvips 8.14 joins them: by their numbers, not their order in the file; up to the
// first number missing; a later segment of a number in place of the earlier; numbers 0 and
// past 100, and segments with no byte of profile, ignored; the count byte unread; only
// what comes before the first scan. libjpeg's marker syntax: fill bytes, stray bytes
// skipped, RSTn without a length.
TEST(JpegProfile, IsJoinedAsTheConvertersLibraryJoinsIt) {
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(1, 1, "abc"))), "abc");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(2, 2, "def") + icc_segment(1, 2, "abc"))), "abcdef");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(1, 3, "abc") + icc_segment(3, 3, "ghi"))), "abc");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(2, 2, "def"))), "");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(1, 1, "abc") + icc_segment(1, 1, "xyz"))), "xyz");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(1, 9, "abc") + icc_segment(2, 0, "d"))), "abcd");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(0, 1, "abc") + icc_segment(101, 1, "x"))), "");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(100, 1, "x"))), "");
  EXPECT_EQ(profile_of(jpeg_header(icc_segment(1, 1, ""))), "");
  EXPECT_EQ(
      profile_of(jpeg_header(jpeg_segment(0xE2, std::string("ICC_PROFILX\0\x01\x01", 14) + "abc"))),
      "");
  EXPECT_EQ(
      profile_of(jpeg_header(jpeg_segment(0xE1, std::string("ICC_PROFILE\0\x01\x01", 14) + "abc"))),
      "");
  EXPECT_EQ(profile_of(jpeg_header("\xFF\xFF\xFF" + icc_segment(1, 1, "abc") +
                                   std::string("stray\xFF\x00", 7) + "\xFF\xD3" +
                                   icc_segment(2, 1, "def"))),
            "abcdef");
  EXPECT_EQ(profile_of(jpeg_header("") + icc_segment(1, 1, "abc")), "");  // after the scan
  EXPECT_EQ(read_jpeg_colour(span_of(jpeg_header("", 1)))->components, 1);
  EXPECT_EQ(read_jpeg_colour(span_of(jpeg_header("", 4)))->components, 4);
  // Not a header libjpeg reads to a scan.
  for (const std::string& bad :
       {std::string("\x89PNG"), std::string("\xFF\xD8", 2) + jpeg_segment(0xDA, "x"),
        std::string("\xFF\xD8\xFF\xD9", 4) + jpeg_header(""),
        std::string("\xFF\xD8", 2) + jpeg_header(""),
        jpeg_header(jpeg_segment(0xC2, std::string("\x08\0\1\0\1\1\1\x11\0", 9))),
        std::string("\xFF\xD8\xFF\xE2\x00\x01", 6) + jpeg_header("").substr(2)})
    EXPECT_FALSE(read_jpeg_colour(span_of(bad))) << bad;
}

// Any bytes are read without harm, and what is read of them is theirs: every cut of a
// header, and headers changed at random.
TEST(JpegProfile, ReadsAnyBytesWithoutHarm) {
  const std::string header = jpeg_header(icc_segment(2, 3, "second") + icc_segment(1, 3, "first") +
                                         jpeg_segment(0xE0, "JFIF") + icc_segment(3, 3, "third"));
  ASSERT_EQ(profile_of(header), "firstsecondthird");
  std::mt19937 rng(5);
  int read = 0;
  for (std::size_t n = 0; n <= header.size(); ++n)
    if (const auto c = read_jpeg_colour(span_of(header.substr(0, n)))) {
      ++read;
      EXPECT_LE(c->profile.size(), n);
    }
  for (int k = 0; k < 20000; ++k) {
    std::string changed = header;
    std::uniform_int_distribution<std::size_t> where(0, changed.size() - 1);
    for (int m = 1 + k % 4; m > 0; --m) changed[where(rng)] = static_cast<char>(rng());
    if (const auto c = read_jpeg_colour(span_of(changed))) {
      ++read;
      EXPECT_LE(c->profile.size(), changed.size());
    }
  }
  for (unsigned seed = 0; seed < 2000; ++seed) {
    std::vector<std::uint8_t> bytes = random_bytes(1 + seed % 300, seed);
    bytes[0] = 0xFF;
    if (bytes.size() > 1) bytes[1] = 0xD8;
    if (const auto c = read_jpeg_colour(bytes)) {
      EXPECT_LE(c->profile.size(), bytes.size());
    }
  }
  EXPECT_GT(read, 0);
}

// The calls the page makes: a JPEG with the converter's own sRGB profile goes through it,
// a grey one or a CMYK one with it does not (not of their colour space), nor one without.
TEST(JpegProfile, AppliesOnlyAProfileOfTheFilesColourSpace) {
  const std::span<const std::uint8_t> srgb = srgb_profile();
  const std::string icc(srgb.begin(), srgb.end());
  const std::string rgb = jpeg_header(icc_segment(1, 1, icc));
  const auto bytes_of = [](const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  };
  EXPECT_EQ(zirn_jpeg_profile(bytes_of(rgb), rgb.size()), 1);
  for (const std::string& other :
       {jpeg_header(icc_segment(1, 1, icc), 1), jpeg_header(icc_segment(1, 1, icc), 4),
        jpeg_header(""), jpeg_header(icc_segment(1, 1, icc.substr(0, 200)))})
    EXPECT_EQ(zirn_jpeg_profile(bytes_of(other), other.size()), 0);
  EXPECT_EQ(zirn_jpeg_profile(nullptr, 5), 0);
  zirn_fit_end(0, nullptr);
  EXPECT_EQ(zirn_fit_profile(bytes_of(rgb), rgb.size()), 0);  // nothing begun
  // A profile of wide primaries (Display P3's) moves the colours: another picture.
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE wide = cmsCreateRGBProfile(&d65, &p3, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(wide, nullptr, &n);
  std::string wide_icc(n, '\0');
  cmsSaveProfileToMem(wide, wide_icc.data(), &n);
  cmsCloseProfile(wide);
  const std::string wide_jpeg = jpeg_header(icc_segment(1, 1, wide_icc));
  const int w = 37, h = 23;
  const std::vector<std::uint8_t> rgba = random_bytes(static_cast<std::size_t>(w) * h * 4, 3);
  const auto made = [&](const std::string* jpeg) {
    std::vector<std::uint8_t> out(picture::kPictureBytes);
    EXPECT_EQ(zirn_fit_begin(w, h, 0), 1);
    if (jpeg != nullptr) {
      EXPECT_EQ(zirn_fit_profile(bytes_of(*jpeg), jpeg->size()), 1);
    }
    zirn_fit_rows(rgba.data(), h);
    EXPECT_EQ(zirn_fit_end(0, out.data()), 1);
    return out;
  };
  const std::vector<std::uint8_t> plain = made(nullptr);
  EXPECT_NE(made(&wide_jpeg), plain);
  EXPECT_EQ(made(nullptr), plain);  // the next image begun is plain again
}

}  // namespace
}  // namespace web
