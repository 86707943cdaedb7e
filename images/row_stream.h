// The decoded rows, top first, pulled from the library in strips and turned into
// linear light over black, fed to a box shrinker: a few strips held at a time, or the
// decoded pixels held whole where they are small, so that the steps after the loader
// run beside the decode.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "images/vips_library.h"
#include "imaging/box_shrink.h"

namespace images {

// A decoded image held whole in memory of our own, for steps that read it a strip at a
// time on another thread as soon as that strip is decoded: `loaded`, the loader's
// output, copied into `memory` (its rows one after another, no gaps).
struct Held {
  VipsImage* loaded;
  std::span<VipsPel> memory;
};

// At most this many bytes of decoded pixels are held (Held), together with what the
// loader itself is counted to take (ImageHeader::decode_bytes): past it, however large
// the input, the steps pull their strips from the loader on one thread, as they did.
// It is the least memory an input may be given (--max-memory 16), so that holding never
// takes an input past a limit it could have.
constexpr std::uint64_t kMostHeldBytes = std::uint64_t{16} << 20;

// The bytes of one row of `image`'s pixels.
inline std::size_t line_bytes(const VipsImage* image) {
  return vips_format_sizeof(image->BandFmt) * static_cast<std::size_t>(image->Bands) *
         static_cast<std::size_t>(image->Xsize);
}

// `loaded`'s pixels as an image on `memory` (line_bytes(loaded) * its height), with its
// interpretation, resolution and every field of its metadata (its profile among them):
// so that steps made on it make from each pixel what they make on `loaded`.
[[nodiscard]] Image held_image(VipsImage* loaded, std::span<VipsPel> memory);

// Every row of `image` into `shrinker` as linear light times the coverage, top first (see
// stream_rows in row_stream.cc); with `held`, `image` is steps made on the held pixels.
// False when the pixels do not decode or the steps fail.
[[nodiscard]] bool stream_light(VipsImage* image, imaging::BoxShrinker& shrinker, bool overlapped,
                                const std::optional<Held>& held);

}  // namespace images
