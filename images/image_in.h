// Images in through libvips: the common formats through its own loaders (the others
// only when the user allows the untrusted ones), as linear light fitted into the
// picture's 512 x 480 pixels. EXIF orientation applied, colour profiles converted to
// sRGB, transparency laid over black, shrunk while loading where the format allows it
// (JPEG, WebP; SVG and PDF drawn at the size they will have), streamed in rows, and
// resampled with a Lanczos filter in linear light. Only the image module (the files of
// images/ that make it: vips_library, loader_choice, header_probe, fitted_decode,
// frame_encode and their helpers) and the tests include this.
#pragma once

#include "convert/image_library.h"
#include "convert/options.h"
#include "convert/result.h"

namespace images {

// The converter's names for what the module reads and makes.
using convert::Failure;
using convert::Fit;
using convert::ImageHeader;
using convert::ImageLibrary;
using convert::ImageSource;
using convert::Problem;
using convert::Result;

// Starts libvips for the process, once; false when it does not start. `jobs`: how many
// images are worked on at once (each then gets one thread of the library's own).
// `threads`: how many threads an image may use (at least 1; more only when jobs is 1):
// one decodes while another works out the light, and the resampling is shared out.
// `allow_untrusted`: whether ImageMagick's loaders and those libvips calls untrusted may
// read inputs; else only the common formats' own loaders can. `alone`: this process's
// library works on one input at a time (a decoding worker), so its error text is always
// that input's own.
[[nodiscard]] bool start_vips(const char* argv0, int jobs, int threads, bool allow_untrusted,
                              bool alone = false);
// Ends libvips for the process: its threads stopped, its caches freed.
void end_vips();

[[nodiscard]] Result<ImageHeader> read_header(const ImageSource& source);
[[nodiscard]] Result<imaging::LinearImage> load_fitted(const ImageSource& source,
                                                       const ImageHeader& header, Fit fit);

// The frame, each pixel scale x scale, in the format `suffix` names, with the saver's
// options (".webp[lossless]").
[[nodiscard]] Result<std::string> encode_frame(const picture::Frame& frame, int scale,
                                               std::string_view suffix);

}  // namespace images
