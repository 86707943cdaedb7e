// The image module's entry and its end, the only symbols the module exports. The entry
// starts libvips in the converter, for what it writes (a frame in another format: its
// own pixels), and takes the socket of the forking process beside the module (started
// by the converter, convert/image_library.cc) that every input's bytes are read in: the
// converter's library reads a header or decodes an image only through a worker of that
// process (images/decoder_pool.h).
#include <memory>
#include <string>

#include "convert/image_library.h"
#include "images/decoder_pool.h"
#include "images/image_in.h"

namespace images {
namespace {

class SandboxedLibrary final : public ImageLibrary {
 public:
  explicit SandboxedLibrary(const PoolSettings& settings) : pool_(settings) {}
  convert::Status start(int socket) { return pool_.start(socket); }
  Result<ImageHeader> identify(const ImageSource& source) override {
    return pool_.identify(source);
  }
  Result<imaging::LinearImage> load_fitted(const ImageSource& source, const ImageHeader& header,
                                           Fit fit) override {
    return pool_.load_fitted(source, header, fit);
  }
  bool writes(std::string_view suffix) override { return writes_format(suffix); }
  Result<std::string> encode(const picture::Frame& frame, int scale,
                             std::string_view suffix) override {
    return encode_frame(frame, scale, suffix);
  }

 private:
  DecoderPool pool_;
};

std::unique_ptr<SandboxedLibrary> library;

}  // namespace
}  // namespace images

extern "C" __attribute__((visibility("default"))) convert::ImageLibrary* zirn_convert_image_library(
    const convert::ModuleSettings* s) {
  if (images::library) return images::library.get();
  images::PoolSettings pool{s->jobs, s->threads, s->allow_untrusted, s->max_memory, s->max_seconds};
  auto made = std::make_unique<images::SandboxedLibrary>(pool);
  // The forking process, started by the converter, starts its own library meanwhile.
  if (!made->start(s->decoder_socket)) return nullptr;
  if (!images::start_vips(s->argv0, s->jobs, s->threads, s->allow_untrusted)) return nullptr;
  images::library = std::move(made);
  return images::library.get();
}

extern "C" __attribute__((visibility("default"))) void zirn_convert_image_library_end() {
  images::library.reset();
  images::end_vips();
}
