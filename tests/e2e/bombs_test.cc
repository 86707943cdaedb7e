// The hostile inputs the tests and benchmarks share say what they are made to say: each
// header as libvips reads it (the header only: no image is decoded), the zeros that the
// PNG's and the TIFF's zlib streams hold, the documents as their readers find their way
// through them.
#include "tests/support/bombs.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/images.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};

struct Claim {
  std::string name, file, bytes;
  std::string loader;  // the libvips loader that claims it
  int width, height;
  std::size_t most_bytes;  // the file is at most this long
};

// What a zlib stream inflates to: how many bytes, whether all were zero, whether it
// ends where the bytes do.
struct Inflated {
  std::uint64_t bytes = 0;
  bool zeros = true, whole = false;
};
Inflated inflate_zeros(const std::string& stream) {
  z_stream z{};
  Inflated out;
  if (::inflateInit(&z) != Z_OK) return out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<Bytef> chunk(1 << 20);
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = ::inflate(&z, Z_NO_FLUSH);
    const std::size_t got = chunk.size() - z.avail_out;
    for (std::size_t i = 0; i < got; ++i) out.zeros = out.zeros && chunk[i] == 0;
    out.bytes += got;
  }
  out.whole = status == Z_STREAM_END && z.avail_in == 0;
  ::inflateEnd(&z);
  return out;
}

std::uint32_t big_endian(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s.at(at + i));
  return v;
}

TEST(Bombs, EachHeaderClaimsTheSizeItWasMadeFor) {
  start_image_library();
  TempDir dir;
  // Sides that differ, so that one taken for the other shows.
  const std::vector<Claim> claims{
      {"progressive JPEG", "a.jpg", progressive_jpeg_bomb(17300, 12001), "jpegload", 17300, 12001,
       1500},
      {"interlaced PNG", "a.png", interlaced_png_bomb(3000, 2001), "pngload", 3000, 2001, 60000},
      {"GIF", "a.gif", gif_bomb(65535, 40000), "gifload", 65535, 40000, 2000},
      {"TIFF", "a.tif", tiff_strip_bomb(3000, 2001), "tiffload", 3000, 2001, 30000},
      {"HEIF", "a.heic", heif_bomb(640, 368), "heifload", 640, 368, 20000},
      {"AVIF", "a.avif", avif_bomb(640, 368), "heifload", 640, 368, 20000},
      {"JPEG XL", "a.jxl", jxl_bomb(640, 368), "jxlload", 640, 368, 20000},
      // libvips takes no image wider than ten million pixels.
      {"SVG", "a.svg", wide_svg(5000000), "svgload", 5000000, 100, 1000},
      {"PDF", "a.pdf", wide_pdf(5000000), "pdfload", 5000000, 100, 1000},
      {"matrix", "numbers", number_matrix(), "matrixload", 2, 2, 12},
  };
  for (const Claim& c : claims) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.bytes.size(), c.most_bytes);
    const std::unique_ptr<VipsImage, Unref> image(
        vips_image_new_from_file(dir.write(c.file, c.bytes).c_str(), nullptr));
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    const char* loader = nullptr;
    ASSERT_EQ(vips_image_get_string(image.get(), VIPS_META_LOADER, &loader), 0);
    EXPECT_EQ(std::string(loader), c.loader);
    EXPECT_EQ(image->Xsize, c.width);
    EXPECT_EQ(image->Ysize, c.height);
    if (c.loader == "jpegload" || c.loader == "pngload") {
      int interlaced = 0;
      EXPECT_EQ(vips_image_get_int(image.get(), "interlaced", &interlaced), 0);
      EXPECT_EQ(interlaced, 1);
    }
    if (c.loader == "pngload") {
      EXPECT_EQ(image->Bands, 4);
      EXPECT_EQ(image->BandFmt, VIPS_FORMAT_USHORT);
    }
  }
  // The GIF's frame: its image descriptor (2C), at 0, 0, of the same size (each number
  // 2 bytes, little-endian).
  EXPECT_NE(claims[2].bytes.find(std::string("\x2C\0\0\0\0\xFF\xFF\x40\x9C", 9)),
            std::string::npos);
  // The HEIF files' brands, after the ftyp box's length.
  EXPECT_EQ(claims[4].bytes.substr(4, 8), "ftypheic");
  EXPECT_EQ(claims[5].bytes.substr(4, 8), "ftypavif");
  EXPECT_EQ(number_matrix(), "2 2\n1 2\n3 4\n");
}

TEST(Bombs, ThePngAndTheTiffHoldEveryZeroTheyClaim) {
  // The PNG: every chunk's CRC right (over its type and data), and its IDAT one zlib stream
  // of the filtered rows of all seven passes: 8 bytes a pixel and a filter byte a row, for
  // 3000 x 2001 in rows of 251, 251, 250, 501, 500, 1001 and 1000.
  const std::string png = interlaced_png_bomb(3000, 2001);
  std::string idat;
  std::size_t at = 8;
  std::string type;
  while (type != "IEND") {
    const std::uint32_t length = big_endian(png, at);
    type = png.substr(at + 4, 4);
    SCOPED_TRACE(type);
    const auto* data = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    EXPECT_EQ(::crc32(0, data, length + 4), big_endian(png, at + 8 + length));
    if (type == "IDAT") idat += png.substr(at + 8, length);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  const Inflated rows = inflate_zeros(idat);
  EXPECT_EQ(rows.bytes, 3000u * 2001u * 8u + 3754u);
  EXPECT_TRUE(rows.zeros);
  EXPECT_TRUE(rows.whole);

  // The TIFF as libtiff reads it: one deflate strip of all the rows of 8-bit RGB, its
  // bytes a zlib stream of that many zeros.
  TempDir dir;
  const std::string tiff = tiff_strip_bomb(3000, 2001);
  const std::unique_ptr<TIFF, decltype(&TIFFClose)> opened(
      TIFFOpen(dir.write("a.tif", tiff).c_str(), "r"), &TIFFClose);
  ASSERT_NE(opened, nullptr);
  TIFF* t = opened.get();
  std::uint32_t rows_per_strip = 0;
  std::uint16_t compression = 0, samples = 0;
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip), 1);
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_COMPRESSION, &compression), 1);
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples), 1);
  EXPECT_EQ(rows_per_strip, 2001u);
  EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
  EXPECT_EQ(TIFFStripSize64(t), 3000u * 2001u * 3u);
  const std::uint64_t offset = TIFFGetStrileOffset(t, 0), count = TIFFGetStrileByteCount(t, 0);
  ASSERT_LE(offset + count, tiff.size());
  const Inflated strip = inflate_zeros(tiff.substr(offset, count));
  EXPECT_EQ(strip.bytes, 3000u * 2001u * 3u);
  EXPECT_TRUE(strip.zeros);
  EXPECT_TRUE(strip.whole);
}

TEST(Bombs, DocumentsSayWhatTheyClaimWhereTheirReadersLook) {
  // The SVG's size as written, beyond what libvips takes.
  const std::string svg = wide_svg(20000000);
  EXPECT_NE(svg.find("width=\"20000000\" height=\"100\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"red\""), std::string::npos);
  EXPECT_NE(svg.find("x=\"10000000\" y=\"0\" width=\"10000000\" height=\"100\" fill=\"blue\""),
            std::string::npos)
      << svg;

  // The PDF's cross-reference table gives each object's own offset (a reader would repair
  // a wrong one, quietly), and startxref the table's.
  const std::string pdf = wide_pdf(20000000);
  EXPECT_NE(pdf.find("/MediaBox [0 0 20000000 100]"), std::string::npos);
  const std::size_t startxref = pdf.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  const std::size_t first = pdf.find('\n', xref + 5) + 1;  // after "0 5": five entries
  EXPECT_EQ(pdf.compare(xref + 5, 4, "0 5\n"), 0);
  for (int object = 1; object <= 4; ++object) {
    const std::string entry = pdf.substr(first + 20 * static_cast<std::size_t>(object), 20);
    SCOPED_TRACE(entry);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    const std::size_t at = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(at, 8, std::to_string(object) + " 0 obj\n"), 0);
  }
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

  // The SVG that names a local file: its drawing beyond the first thousand bytes, the
  // name as an attribute's text.
  const std::string local = svg_naming_local_image("/some/where/a&b \"c\".png");
  EXPECT_EQ(local.rfind("<?xml version=\"1.0\"?>\n<!--", 0), 0u);
  EXPECT_GT(local.find("<svg"), 1000u);
  EXPECT_GT(local.find("-->"), 1000u);
  EXPECT_LT(local.find("-->"), local.find("<svg"));
  EXPECT_NE(local.find("<image xlink:href=\"/some/where/a&amp;b &quot;c&quot;.png\""),
            std::string::npos)
      << local;
}

}  // namespace
}  // namespace zirn_test
