// The library is started only for inputs it may read: any file not of a picture's size
// (an image or nothing), and a picture-sized file that begins like an image.
#include "convert/identify.h"

#include "picture/format.h"
#include "picture/signature.h"

namespace convert {
namespace {

std::string size_warning(std::uint64_t size) {
  const std::string counted =
      std::to_string(size) + " bytes, not " + std::to_string(picture::kPictureBytes);
  return "warning: " + counted +
         (size < picture::kPictureBytes ? ": the rest of the picture is blank"
                                        : ": the bytes past them are ignored");
}

std::string size_text(int w, int h) { return std::to_string(w) + " × " + std::to_string(h); }

// Whether a name ends in ".pic", in any case.
bool named_as_picture(const std::string& name) {
  if (name.size() < 4) return false;
  std::string suffix = name.substr(name.size() - 4);
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return suffix == ".pic";
}

}  // namespace

Result<Identified> identify(const std::string& name, const Input& input, const Options& options,
                            const LibraryAccess& library) {
  Identified found;
  const std::uint64_t size = input.size();
  const bool picture_sized = size == picture::kPictureBytes;
  if (options.thumbnail > 0 && named_as_picture(name)) {
    // What a file manager shows of any file named so: what the viewer shows, short and
    // long files alike; never another format's image read through a picture's name.
    const Result<std::vector<std::uint8_t>> head = input.first_bytes(picture::kSignatureBytes);
    if (!head) return head.failure();
    if (picture::is_other_image(*head))
      return Failure{Problem::refused,
                     "not a raw bit-plane picture: it begins as another image format does"};
    return found;
  }
  if (options.raw) {
    if (!picture_sized) found.warning = size_warning(size);
    return found;
  }
  if (picture_sized) {
    const Result<std::vector<std::uint8_t>> head = input.first_bytes(picture::kSignatureBytes);
    if (!head) return head.failure();
    if (!picture::could_be_image(*head)) return found;
  }
  const Result<ImageLibrary*> images = library();
  if (!images) {
    // Nobody to ask: a file of a picture's size is what its size says.
    if (!picture_sized) return images.failure();
    found.warning = "warning: " + describe(images.failure()) + "; read as a raw picture";
    return found;
  }
  const Result<ImageHeader> header = (*images)->identify(input.image_source());
  if (!header) {
    const Failure& why = header.failure();
    if (picture_sized) {
      // A picture whose first bytes happen to look like an image's signature (a plane row
      // that starts "P6", say) and does not read as one: it is what its size says.
      if (why.problem == Problem::damaged || why.problem == Problem::truncated) {
        found.warning = "warning: starts like an image but is not one; read as a raw picture";
        return found;
      }
      if (why.problem == Problem::not_image) return found;
      if (why.problem == Problem::refused) {  // a format the run may not read
        found.warning = "warning: begins like " + describe(why) + "; read as a raw picture";
        return found;
      }
    }
    if (why.problem == Problem::not_image) return Failure{Problem::not_image, std::to_string(size)};
    return why;
  }
  const double pixels = static_cast<double>(header->width) * header->height;
  if (pixels > static_cast<double>(options.max_megapixels) * 1e6)
    return Failure{Problem::too_large, size_text(header->width, header->height)};
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  if (header->decode_bytes > static_cast<std::uint64_t>(options.max_memory) * kMiB)
    return Failure{Problem::too_large_to_decode,
                   size_text(header->width, header->height) + ", " +
                       std::to_string((header->decode_bytes + kMiB - 1) / kMiB) + " MiB"};
  // A picture-sized file whose header reads (a plane that starts "P6 512 480", say) is
  // an image only when its pixels read too; rare enough that decoding it twice is fine.
  if (picture_sized && !(*images)->load_fitted(input.image_source(), *header, Fit::contain).ok()) {
    found.warning = "warning: starts like an image but is not one; read as a raw picture";
    return found;
  }
  found.content = Content::image;
  found.header = *header;
  return found;
}

}  // namespace convert
