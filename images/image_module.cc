// The image module's entry (libvips started, and the converter's image library handed
// over) and its end. The only symbols the module exports.
#include "convert/image_library.h"
#include "images/image_in.h"

extern "C" __attribute__((visibility("default"))) convert::ImageLibrary* zirn_convert_image_library(
    const char* argv0, int jobs, int threads, int allow_untrusted) {
  if (!images::start_vips(argv0, jobs, threads, allow_untrusted != 0)) return nullptr;
  return &images::vips_library();
}

extern "C" __attribute__((visibility("default"))) void zirn_convert_image_library_end() {
  images::end_vips();
}
