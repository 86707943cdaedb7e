// What the converter asks of an image library, and the one it uses: libvips, in a module
// of its own beside the program (zirn-convert-images.so) that is loaded only when the run
// meets an image, so that a run over raw pictures starts as fast as the viewer does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "convert/options.h"
#include "convert/result.h"
#include "imaging/dither.h"
#include "picture/frame.h"

namespace convert {

// Where the library reads an input: a regular file open for reading (read from its
// start), or the bytes of standard input.
struct ImageSource {
  int fd = -1;
  std::span<const std::uint8_t> bytes;
};

struct ImageHeader {
  int width = 0, height = 0;  // upright: after the orientation is applied
  int orientation = 1;        // EXIF orientation, 1-8
  std::string loader;         // the library's name for the loader that reads it
  // The bytes of memory the loader takes to decode it where it must hold the whole image
  // at once; 0 where it streams rows or shrinks while it loads.
  std::uint64_t decode_bytes = 0;
};

class ImageLibrary {
 public:
  virtual ~ImageLibrary() = default;
  // The header of the image in `source`, read without decoding its pixels, with the
  // memory its loader would take to decode it. Fails with not_image when no loader the
  // run may reach knows the content (or only a guess without a signature claims it and
  // it does not read), refused when its signature is of a format read only with the
  // untrusted loaders allowed, damaged when a loader knows it by its signature but
  // cannot read its header, too_large when it is a drawing larger than an image the
  // library can hold.
  virtual Result<ImageHeader> identify(const ImageSource& source) = 0;
  // The image fitted into the picture's 512 x 480 pixels, in linear light. Shrunk while
  // it loads where the format allows it, streamed in rows otherwise. Fails with
  // truncated or damaged when the pixels do not decode cleanly.
  virtual Result<imaging::LinearImage> load_fitted(const ImageSource& source,
                                                   const ImageHeader& header, Fit fit) = 0;
  // The frame, each pixel scale x scale, in the format `suffix` names with the saver's
  // options (".webp[lossless]"; output_format.h has the converter's list).
  virtual Result<std::string> encode(const picture::Frame& frame, int scale,
                                     std::string_view suffix) = 0;
};

// How the module is started: what its entry is handed.
struct ModuleSettings {
  const char* argv0 = "";
  int jobs = 1;     // how many images are worked on at once
  int threads = 1;  // how many threads one image may use (1 beside others, or in a run of
                    // many one at a time; more for a run of one)
  bool allow_untrusted = false;  // whether loaders beyond the common formats' own may read
  // What the process that decodes one input is held to: its memory (MiB) and its CPU
  // time (seconds).
  int max_memory = 256;
  int max_seconds = kDefaultMaxSeconds;
  // The decoding process's socket (kDecoderFile, beside the module), which the module
  // takes: started before the module loads, so that both start at once. -1 when it did
  // not start.
  int decoder_socket = -1;
};

// The module, loaded and started at the first call, from any thread.
class ImageModule {
 public:
  ImageModule(std::string argv0, const ModuleSettings& settings)
      : argv0_(std::move(argv0)), settings_(settings) {}
  // Ends the library (its threads stopped, its memory given back) if it was started.
  ~ImageModule();
  ImageModule(const ImageModule&) = delete;
  ImageModule& operator=(const ImageModule&) = delete;
  // The library, or no_library with the reason.
  [[nodiscard]] Result<ImageLibrary*> get();

 private:
  void start();
  std::string argv0_;
  ModuleSettings settings_;
  std::once_flag once_;
  ImageLibrary* library_ = nullptr;  // owned by the module, which stays loaded
  void (*end_)() = nullptr;          // the module's end, once started
  pid_t decoder_ = -1;               // the decoding process, once started
  std::string why_;
};

// The names of the module's entry, ImageLibrary* (const ModuleSettings*), nullptr when
// the library does not start; and of its end, void ().
inline constexpr const char* kImageModuleEntry = "zirn_convert_image_library";
inline constexpr const char* kImageModuleEnd = "zirn_convert_image_library_end";
inline constexpr const char* kImageModuleFile = "zirn-convert-images.so";
// The decoding process (images/decoder_main.cc): its socket is its descriptor 3, its
// arguments --serve JOBS THREADS ALLOW_UNTRUSTED MAX_MEMORY_MIB MAX_SECONDS.
inline constexpr const char* kDecoderFile = "zirn-convert-decoder";

}  // namespace convert

// The module's two entries (images/image_module.cc), which the loader finds by the names
// above.
extern "C" convert::ImageLibrary* zirn_convert_image_library(
    const convert::ModuleSettings* settings);
extern "C" void zirn_convert_image_library_end();
