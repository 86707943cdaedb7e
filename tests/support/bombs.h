// Hostile inputs, for the tests and the benchmarks: small files that claim huge images
// (made with libvips, then patched byte by byte where the format allows a lie), documents
// of absurd widths, an SVG that names a local file, a text that reads as a matrix.
#pragma once

#include <string>

namespace zirn_test {

// A progressive JPEG of some 650 bytes whose SOF2 says width x height (at most 65500
// each, as libjpeg reads): its decoder sets aside the coefficients of the whole image
// before it reads the first scan.
std::string progressive_jpeg_bomb(int width, int height);

// An interlaced (Adam7) 16-bit RGBA PNG of width x height whose IDAT is a whole, valid
// zlib stream of zeros (filter byte 0 on every row, every sample 0): it decodes, slowly,
// and an interlaced PNG is decoded whole before its first row is out. Deflate cannot do
// better than about 1032 to 1, so the file is about 1/1030 of the pixels' 8 bytes each:
// 2.2 MB for 17000 x 17000.
std::string interlaced_png_bomb(int width, int height);

// A non-interlaced 8-bit RGBA PNG of width x height, every pixel zero: a whole, valid
// zlib stream of its rows (a filter byte 0 and zeros each). Read a row at a time, yet
// libvips's loader holds rows of the whole width: 1.2 MB at 1,000,000 x 300.
std::string wide_png_bomb(int width, int height);

// A GIF whose logical screen and only frame say width x height (at most 65535 each);
// its LZW data covers 16 x 16 pixels.
std::string gif_bomb(int width, int height);

// A deflate TIFF whose only strip holds all width x height RGB pixels (at most 65535
// each), all zero: a reader that decodes a strip whole (TIFFReadEncodedStrip) needs a
// buffer of the strip's size; libvips reads such a strip a row at a time. The strip's
// data is a whole, valid zlib stream: 840 KB for 17000 x 17000.
std::string tiff_strip_bomb(int width, int height);

// Flat grey images, encoded whole at width x height: at 12000 x 12000, 85 KB of HEVC and
// under a kilobyte of AV1; 2.3 KB of JPEG XL at 8000 x 8000. Encoding takes the
// encoder's own memory: about 2.3 GB for HEIF and AVIF at 12000 x 12000, 2.6 GB for JPEG
// XL at 8000 x 8000 (libjxl 0.7 runs out of 8 GB at 12000 x 12000).
std::string heif_bomb(int width, int height);  // HEVC
std::string avif_bomb(int width, int height);  // AV1
std::string jxl_bomb(int width, int height);

// An SVG `width` user units wide and 100 high: the left half red, the right half blue.
std::string wide_svg(long long width);
// A one-page PDF whose MediaBox is `width` x 100 points, the left half red, the right
// half blue.
std::string wide_pdf(long long width);

// An SVG that draws the local file `path` (an absolute path, or one relative to the
// SVG's folder) with <image xlink:href>. It begins with an XML declaration and a comment
// of over 1,000 bytes, past which readers that look for "<svg" near the start do not look.
std::string svg_naming_local_image(const std::string& path);

// An SVG whose text is 3,000,000 units high in a 512 x 512 drawing, which makes librsvg
// 2.54 panic (an assertion on a negative height) and abort the process it runs in.
std::string svg_that_panics();
// An SVG whose rect is filled with feTurbulence of `octaves` octaves: some 250 bytes that
// take minutes of CPU time at 100,000.
std::string svg_turbulence(int octaves);

// "2 2\n1 2\n3 4\n": 12 bytes of text that libvips reads as a 2 x 2 matrix.
std::string number_matrix();

}  // namespace zirn_test
