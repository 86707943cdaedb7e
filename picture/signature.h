// Which first bytes could begin a file of another image format. A picture has no
// signature of its own, so a file of a picture's exact size is taken for one only when it
// begins like no image: the converter asks its image library only then, and the desktop's
// loaders claim a file by its content only then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace picture {

// How many first bytes the test looks at (DICOM's signature ends at 132).
inline constexpr std::size_t kSignatureBytes = 140;

// Whether bytes that start this way could be an image of a format libvips, its modules or
// ImageMagick read: false only when they begin like none of them. Broad on purpose (one
// byte for PCX, any digit for a matrix), so it errs towards "could be".
[[nodiscard]] bool could_be_image(std::span<const std::uint8_t> head);

// Whether bytes that start this way are surely another format's image: a signature of four
// bytes or more (three for JPEG and gzip) that a picture begins with once in billions, such
// as PNG's, JPEG's, GIF's, TIFF's, WebP's, the ISO media formats', Softimage's and
// Radiance's, gzip's (a compressed SVG), and XML such as SVG: in UTF-8 or UTF-16, with or
// without a byte-order mark, after white space, beginning with a declaration, a comment, a
// document type or the element itself, all within `head`. could_be_image holds for all of
// them. The desktop goes by a file's name, so its readers of the pictures and the
// converter's thumbnails check this first and refuse such a file rather than show its
// bytes as a picture.
[[nodiscard]] bool is_other_image(std::span<const std::uint8_t> head);

}  // namespace picture
