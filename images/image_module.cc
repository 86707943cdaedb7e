// The image module's entry and its end, the only symbols the module exports. The entry
// takes the socket of the forking process beside the module (started by the converter,
// convert/image_library.cc) that every input's bytes are read in: the converter's
// library reads a header or decodes an image only through a worker of that process
// (images/decoder_pool.h). libvips in the converter is only for what it writes (a frame
// in another format: its own pixels).
#include <atomic>
#include <memory>
#include <string>

#include "convert/image_library.h"
#include "images/decoder_pool.h"
#include "images/image_in.h"

namespace images {
namespace {

// libvips in the converter is started only when it is first asked to write a format of
// its own: a run that writes pictures and PNGs never starts it (its start loads every
// loader's module, ImageMagick's and poppler's among them, at the very time the forking
// process loads the same: the converter would wait on that for each run).
class SandboxedLibrary final : public ImageLibrary {
 public:
  SandboxedLibrary(const PoolSettings& settings, std::string argv0)
      : pool_(settings), settings_(settings), argv0_(std::move(argv0)) {}
  convert::Status start(int socket) { return pool_.start(socket); }
  Result<ImageHeader> identify(const ImageSource& source) override {
    return pool_.identify(source);
  }
  Result<imaging::LinearImage> load_fitted(const ImageSource& source, const ImageHeader& header,
                                           Fit fit) override {
    return pool_.load_fitted(source, header, fit);
  }
  Result<std::string> encode(const picture::Frame& frame, int scale,
                             std::string_view suffix) override {
    if (!vips()) return convert::Failure{convert::Problem::no_library, "libvips did not start"};
    return encode_frame(frame, scale, suffix);
  }
  // Whether libvips was started here, and so must be ended.
  [[nodiscard]] bool vips_started() const { return started_; }

 private:
  // libvips started once, from any thread (start_vips starts it once).
  bool vips() {
    const bool ok =
        start_vips(argv0_.c_str(), settings_.jobs, settings_.threads, settings_.allow_untrusted);
    if (ok) started_ = true;
    return ok;
  }

  DecoderPool pool_;
  const PoolSettings settings_;
  const std::string argv0_;
  std::atomic<bool> started_{false};
};

std::unique_ptr<SandboxedLibrary> library;

}  // namespace
}  // namespace images

extern "C" __attribute__((visibility("default"))) convert::ImageLibrary* zirn_convert_image_library(
    const convert::ModuleSettings* s) {
  if (images::library) return images::library.get();
  images::PoolSettings pool{s->jobs, s->threads, s->allow_untrusted, s->max_memory, s->max_seconds};
  auto made = std::make_unique<images::SandboxedLibrary>(pool, s->argv0);
  // The forking process, started by the converter, starts its own library meanwhile.
  if (!made->start(s->decoder_socket)) return nullptr;
  images::library = std::move(made);
  return images::library.get();
}

extern "C" __attribute__((visibility("default"))) void zirn_convert_image_library_end() {
  const bool started = images::library && images::library->vips_started();
  images::library.reset();
  if (started) images::end_vips();
}
