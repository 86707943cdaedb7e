// The calls the web page and the JavaScript module (web/api.js) make into the WebAssembly:
// the picture format, the converter's fitting and dithering, and its PNG writer, over plain
// memory the caller allocates (with malloc, exported beside these). Sizes are in bytes,
// images in pixels; RGBA is 4 bytes a pixel, R G B A, not premultiplied, top row first.
// Single-threaded: one image is made a picture at a time.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The picture of n bytes (short and long ones read as the viewer reads them) as opaque
// RGBA into `rgba` (room for 640 x 480 x 4 bytes); the viewer's black screen around it
// when `screen` is not 0. Returns the width: 512, or 640 for the screen; 480 rows.
int zirn_decode_picture(const std::uint8_t* data, std::size_t n, int screen, std::uint8_t* rgba);

// An image made a picture, fed in strips of rows so that the WebAssembly's memory holds
// only a strip of it: zirn_fit_begin, zirn_fit_rows until every row is in, zirn_fit_end.
//
// Begins an image of width x height RGBA pixels, to be fitted as `fit` says: 0 contain,
// 1 cover, 2 stretch. Returns 0 when an argument is out of range.
int zirn_fit_begin(int width, int height, int fit);
// The next `rows` rows of the image begun, width x 4 bytes each; rows past its height are
// ignored.
void zirn_fit_rows(const std::uint8_t* rgba, int rows);
// The image begun, reduced to the eight colours (`dither` 0 diffusion, 1 ordered, 2 none):
// its picture's 92,160 bytes into `out`. Returns 0, writing nothing, when no image was
// begun, a row is missing or `dither` is out of range. Either way the image is done with.
int zirn_fit_end(int dither, std::uint8_t* out);

// Whether the JPEG file of n bytes has an embedded ICC profile that zirn_fit_profile would
// apply (1) or not (0): one Little CMS reads, grey for a one-component file, RGB for a
// three-component one (web/jpeg_profile.h reads it as the converter's library does).
int zirn_jpeg_profile(const std::uint8_t* file, std::size_t n);
// After zirn_fit_begin: the image's rows are that JPEG file's 8-bit samples as its decoder
// gives them, without colour management (grey in R, G and B alike), and go through the
// file's profile to 16-bit sRGB as the converter applies it (web/profile.h). Returns 1;
// 0 when no image is begun or the file has no such profile (the rows are then taken as
// sRGB). The file is read now, not kept.
int zirn_fit_profile(const std::uint8_t* file, std::size_t n);

// A PNG file of n bytes made a picture as zirn-convert makes one of it (web/png_read.h reads
// it as the converter's library does), fitted (`fit` 0 contain, 1 cover, 2 stretch) and
// reduced (`dither` 0 diffusion, 1 ordered, 2 none): its 92,160 bytes into `out`.
// Returns 1; 0, writing nothing, when it is not a PNG or has a colour profile or EXIF
// (to be read another way); -1 when it is damaged, -2 too large (over 300 megapixels or
// memory), -3 when an argument is out of range. zirn_refusal() says why, until the next call.
int zirn_png_to_picture(const std::uint8_t* file, std::size_t n, int fit, int dither,
                        std::uint8_t* out);
const char* zirn_refusal();

// The picture of n bytes as a PNG, each pixel a scale x scale block (1-8), the screen
// around it when `screen` is not 0: what the converter makes of it. Returns its size (0
// when it could not be made); zirn_png_data() has its bytes until the next call.
std::size_t zirn_picture_to_png(const std::uint8_t* data, std::size_t n, int screen, int scale);
const char* zirn_png_data();

// Whether the first bytes of a file (picture::kSignatureBytes of them, or all it has)
// could begin another image format's file (1) or not (0), and whether they surely do.
int zirn_could_be_image(const std::uint8_t* head, std::size_t n);
int zirn_is_other_image(const std::uint8_t* head, std::size_t n);

}  // extern "C"
