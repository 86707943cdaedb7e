// The library is started only for inputs it may read: any file not of a picture's size
// (an image or nothing), and a picture-sized file that begins like an image.
#include "convert/identify.h"

#include <cstdint>
#include <span>
#include <vector>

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

// Whether a file of `size` bytes that begins with `head` is laid out as a TGA: it has no
// signature, so its 18-byte header must hold together (a colour map or none, one of the six
// image types, a size, a pixel depth, no interleaving) and the file be as long as its
// pixels take (run-length encoded ones at most 1/128 longer), give or take a TGA 2.0 footer
// and extension area. Text never looks so (its second byte would be a control byte).
bool laid_out_as_tga(std::span<const std::uint8_t> head, std::uint64_t size) {
  if (head.size() < 18 || size <= 18) return false;
  auto le16 = [head](std::size_t at) {
    return std::uint64_t{head[at]} | std::uint64_t{head[at + 1]} << 8;
  };
  const unsigned map_type = head[1], type = head[2], map_entry_bits = head[7], depth = head[16];
  const bool types = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool depths = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (map_type > 1 || !types || !depths || (head[17] & 0xC0) != 0) return false;
  const bool mapped = type == 1 || type == 9;
  if (mapped != (map_type == 1)) return false;
  if (mapped && map_entry_bits != 15 && map_entry_bits != 16 && map_entry_bits != 24 &&
      map_entry_bits != 32)
    return false;
  const std::uint64_t width = le16(12), height = le16(14);
  if (width == 0 || height == 0) return false;
  const std::uint64_t map_bytes = mapped ? le16(5) * ((map_entry_bits + 7) / 8) : 0;
  const std::uint64_t start = 18 + head[0] + map_bytes;
  const std::uint64_t pixels = width * height * ((depth + 7) / 8);
  constexpr std::uint64_t kTrailer = 26 + 495 + 1024;  // footer, extension area, slack
  if (type < 9) return size >= start + pixels && size <= start + pixels + kTrailer;
  return size > start && size <= start + pixels + pixels / 128 + height + kTrailer;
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
    if (why.problem == Problem::not_image) {
      // A TGA, which only ImageMagick reads and which no signature names, is told apart
      // by its layout, so that it is refused as the blocked formats with signatures are.
      const Result<std::vector<std::uint8_t>> head = input.first_bytes(18);
      if (!options.allow_untrusted && head && laid_out_as_tga(*head, size))
        return Failure{Problem::refused, "a TGA file, read only with --allow-untrusted"};
      return Failure{Problem::not_image, std::to_string(size)};
    }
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
