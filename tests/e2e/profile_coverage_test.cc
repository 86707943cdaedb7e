// Images with an embedded colour profile and coverage, through the built zirn-convert: the
// picture of each is the picture of the same light without a profile. The profiles are made
// by Little CMS (sRGB, Display P3 and grey on sRGB's curve), the pixels in their numbers by
// Little CMS's own transform from sRGB, the files written by libvips: PNG and TIFF, 8 and
// 16 bits, grey and colour, every pixel's coverage one of clear, a ramp and full. And CMYK
// with coverage in the library's CMYK profile, and a 16-bit Lab TIFF with coverage as
// ImageMagick writes it.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

constexpr int kWidth = 211, kHeight = 157;

struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// A profile by name: "srgb" (Little CMS's), "p3" (Display P3: its primaries, D65, sRGB's
// curve) or "grey" (D65 and sRGB's curve, so that its numbers are sRGB's grey).
Profile make_profile(const std::string& which) {
  if (which == "srgb") return Profile(cmsCreate_sRGBProfile());
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
  Profile profile;
  if (which == "grey") {
    profile.reset(cmsCreateGrayProfile(&d65, curve));
  } else {
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    profile.reset(cmsCreateRGBProfile(&d65, &p3, curves));
  }
  cmsFreeToneCurve(curve);
  return profile;
}

std::string profile_bytes(const Profile& profile) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(profile.get(), nullptr, &n);
  std::string bytes(n, '\0');
  cmsSaveProfileToMem(profile.get(), bytes.data(), &n);
  return bytes;
}

// Sample `band` of pixel (x, y), 0-255, in sRGB: smooth fields of colour; coverage clear in
// the top fifth, a ramp across in the middle fifths, full below.
int sample(int x, int y, int band) {
  double v = 0.5 + 0.45 * std::sin(0.037 * x * (band + 1) + 0.051 * y + band);
  if (band == 3) v = y < kHeight / 5 ? 0.0 : y < kHeight * 3 / 5 ? x / (kWidth - 1.0) : 1.0;
  return static_cast<int>(std::lround(v * 255));
}

struct Case {
  std::string profile, suffix;
  int bands;  // 2 grey + coverage, 4 RGB + coverage
  bool sixteen;
  int most_differing;  // pixels of the picture the profile's transform may change
};

// The case's image (grey takes band 0 of the colour) encoded as its suffix, each 8-bit
// value v as v * 257 at 16 bits: with the case's profile embedded and the colour in its
// numbers at the case's depth (`profiled`), or in sRGB's numbers without a profile at
// `depth` bits.
std::string encode(const Case& c, bool profiled, int depth) {
  if (profiled) depth = c.sixteen ? 16 : 8;
  const int colours = c.bands - 1;
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  const auto at = [&](std::size_t i, int b) {
    return i * static_cast<std::size_t>(c.bands) + static_cast<std::size_t>(b);
  };
  std::vector<std::uint16_t> samples(pixels * static_cast<std::size_t>(c.bands));
  std::vector<std::uint16_t> srgb(pixels * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
      const auto widened = [&](int band) {
        const int v = sample(x, y, band);
        return static_cast<std::uint16_t>(depth == 16 ? v * 257 : v);
      };
      for (int b = 0; b < 3; ++b) srgb[i * 3 + static_cast<std::size_t>(b)] = widened(b);
      for (int b = 0; b < colours; ++b)
        samples[at(i, b)] = srgb[i * 3 + static_cast<std::size_t>(b)];
      samples[at(i, colours)] = widened(3);
    }
  if (colours == 1)  // grey is sRGB's (g, g, g)
    for (std::size_t i = 0; i < pixels; ++i) srgb[i * 3 + 1] = srgb[i * 3 + 2] = srgb[i * 3];
  const Profile theirs = make_profile(c.profile);
  if (profiled) {
    const Profile from = make_profile("srgb");
    const bool sixteen = depth == 16;
    const cmsUInt32Number out_type = colours == 1 ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8)
                                                  : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    cmsHTRANSFORM t =
        cmsCreateTransform(from.get(), sixteen ? TYPE_RGB_16 : TYPE_RGB_8, theirs.get(), out_type,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    EXPECT_NE(t, nullptr);
    std::vector<std::uint16_t> out(pixels * static_cast<std::size_t>(colours));
    if (sixteen) {
      cmsDoTransform(t, srgb.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    } else {
      const std::vector<std::uint8_t> in8(srgb.begin(), srgb.end());
      std::vector<std::uint8_t> out8(out.size());
      cmsDoTransform(t, in8.data(), out8.data(), static_cast<cmsUInt32Number>(pixels));
      out.assign(out8.begin(), out8.end());
    }
    cmsDeleteTransform(t);
    for (std::size_t i = 0; i < pixels; ++i)
      for (int b = 0; b < colours; ++b)
        samples[at(i, b)] =
            out[i * static_cast<std::size_t>(colours) + static_cast<std::size_t>(b)];
  }
  start_image_library();
  std::vector<std::uint8_t> memory;
  for (const std::uint16_t v : samples) {
    if (depth == 16) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
      memory.insert(memory.end(), p, p + 2);
    } else {
      memory.push_back(static_cast<std::uint8_t>(v));
    }
  }
  VipsImage* image =
      vips_image_new_from_memory_copy(memory.data(), memory.size(), kWidth, kHeight, c.bands,
                                      depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  EXPECT_NE(image, nullptr);
  if (image == nullptr) return {};
  image->Type = colours == 1 ? (depth == 16 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                             : (depth == 16 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  if (profiled) {
    const std::string icc = profile_bytes(theirs);
    vips_image_set_blob_copy(image, VIPS_META_ICC_NAME, icc.data(), icc.size());
  }
  void* buffer = nullptr;
  std::size_t length = 0;
  const int failed = vips_image_write_to_buffer(image, c.suffix.c_str(), &buffer, &length, nullptr);
  g_object_unref(image);
  EXPECT_EQ(failed, 0) << vips_error_buffer();
  if (failed != 0) return {};
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// Pixels of two pictures that differ.
int differing(const picture::Frame& a, const picture::Frame& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
    n += a.pixels[i] != b.pixels[i] ? 1 : 0;
  return n;
}

// The converter's picture of a file, undithered (so that a pixel changes only where its
// own light crosses a step).
picture::Frame converted(const TempDir& dir, const std::string& name) {
  const ProgramResult r = run_program(
      {convert_binary(), "-q", "--dither", "none", dir.file(name), dir.file(name + ".pic")});
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  const std::string bytes = read_file(dir.file(name + ".pic"));
  return picture::decode_picture(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(ProfiledCoverage, IsThePictureOfTheSameLightWithoutAProfile) {
  // An sRGB or grey profile's transform, and Display P3's at 16 bits, moves a few dozen of
  // the picture's 245,760 pixels across a step; Display P3's 8-bit numbers, rounded, a few
  // hundred. Coverage read out of the wrong whole (8-bit coverage out of 65535) turns all
  // but a few of them black.
  const std::vector<Case> cases = {{"srgb", ".png", 4, false, 50}, {"p3", ".png", 4, false, 500},
                                   {"p3", ".png", 4, true, 50},    {"grey", ".png", 2, false, 50},
                                   {"grey", ".png", 2, true, 50},  {"p3", ".tif", 4, false, 500},
                                   {"srgb", ".tif", 4, true, 50},  {"grey", ".tif", 2, false, 50}};
  const TempDir dir;
  for (const Case& c : cases) {
    const std::string what = c.profile + (c.sixteen ? " 16-bit " : " 8-bit ") +
                             (c.bands == 2 ? "grey" : "RGB") + " + coverage " + c.suffix;
    dir.write("plain8" + c.suffix, encode(c, false, 8));
    dir.write("plain16" + c.suffix, encode(c, false, 16));
    dir.write("profiled" + c.suffix, encode(c, true, 0));
    const picture::Frame plain8 = converted(dir, "plain8" + c.suffix),
                         plain16 = converted(dir, "plain16" + c.suffix),
                         profiled = converted(dir, "profiled" + c.suffix);
    ASSERT_EQ(plain16.pixels.size(), profiled.pixels.size()) << what;
    const auto lit = std::count_if(plain16.pixels.begin(), plain16.pixels.end(),
                                   [](std::uint8_t colour) { return colour != 0; });
    EXPECT_GT(lit, 50'000) << what;
    EXPECT_LE(differing(profiled, plain16), c.most_differing) << what << ": " << lit << " lit";
    // And the plain image widened is the plain 8-bit image, read as it is (no step of
    // the library's: an anchor for 16-bit coverage), but for the light that a step
    // changes where the library's widening is not v * 257.
    EXPECT_LE(differing(plain16, plain8), 1000) << what;
  }
}

TEST(LabCoverage, A16BitLabTiffShowsTheLightOfItsRgb) {
  // 16-bit CIELAB, as ImageMagick writes it, keeps coverage as unsigned 16-bit samples,
  // which the library's TIFF loader puts in signed shorts (full coverage is -1 there): read
  // as they are, the image is all clear. ImageMagick's conversion of the colour to Lab and
  // back moves a few hundred pixels across a step.
  const TempDir dir;
  const ProgramHome home;  // ImageMagick reads its policy and settings there
  const Case rgb{"srgb", ".png", 4, true, 0};
  dir.write("rgb.png", encode(rgb, false, 16));
  ASSERT_TRUE(home.run("convert " + dir.file("rgb.png") + " -colorspace Lab -depth 16 " +
                       dir.file("lab.tif")));
  const picture::Frame plain = converted(dir, "rgb.png"), lab = converted(dir, "lab.tif");
  const auto lit = std::count_if(plain.pixels.begin(), plain.pixels.end(),
                                 [](std::uint8_t colour) { return colour != 0; });
  EXPECT_GT(lit, 50'000);
  EXPECT_LE(differing(lab, plain), 500) << lit << " lit";
}

// A saved image's bytes, `suffix` its format; empty when it cannot be saved.
std::string saved(VipsImage* image, const char* suffix) {
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr) != 0) return {};
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

TEST(ProfiledCoverage, ACmykTiffWithCoverageShowsAsWithoutItsProfile) {
  // CMYK and coverage (five bands) in the numbers of the library's own CMYK profile, with
  // that profile and without it (the converter then takes the library's conversion of
  // CMYK, which is not the profile's to the step: about 3% of the pixels differ, as they
  // do without coverage). 8-bit coverage read out of 65535 made the profiled one black.
  const Case rgb{"srgb", ".png", 4, false, 0};
  const std::string png = encode(rgb, false, 8);
  VipsImage* in = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  ASSERT_NE(in, nullptr);
  VipsImage *rgb_bands = nullptr, *coverage = nullptr, *cmyk = nullptr, *joined = nullptr;
  ASSERT_EQ(vips_extract_band(in, &rgb_bands, 0, "n", 3, nullptr), 0);
  ASSERT_EQ(vips_extract_band(in, &coverage, 3, nullptr), 0);
  ASSERT_EQ(vips_icc_export(rgb_bands, &cmyk, "output_profile", "cmyk", nullptr), 0)
      << vips_error_buffer();
  ASSERT_EQ(vips_bandjoin2(cmyk, coverage, &joined, nullptr), 0);
  joined->Type = VIPS_INTERPRETATION_CMYK;
  const TempDir dir;
  dir.write("profiled.tif", saved(joined, ".tif"));
  dir.write("plain.tif", saved(joined, ".tif[strip]"));
  for (VipsImage* image : {in, rgb_bands, coverage, cmyk, joined}) g_object_unref(image);
  const picture::Frame plain = converted(dir, "plain.tif"),
                       profiled = converted(dir, "profiled.tif");
  const auto lit = std::count_if(plain.pixels.begin(), plain.pixels.end(),
                                 [](std::uint8_t colour) { return colour != 0; });
  EXPECT_GT(lit, 50'000);
  EXPECT_LE(differing(profiled, plain), lit / 20) << lit << " lit";
}

}  // namespace
}  // namespace zirn_test
