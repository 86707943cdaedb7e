// The pictures the terminal benchmarks show: colour bars, noise and photographs dithered
// by zirn-convert, every one different, as raw picture files' bytes.
#pragma once

#include <string>
#include <vector>

namespace zirn_bench {

struct MixPicture {
  std::string kind;   // "bars", "noise" or "photo"
  std::string bytes;  // a whole picture file, 92,160 bytes
};

// `count` pictures, the three kinds in turn; the photographs are made once as JPEGs in
// `scratch` and dithered there by the built zirn-convert (four of them, each shown with
// its planes permuted and rows rotated).
std::vector<MixPicture> make_mix(int count, const std::string& scratch);

// Sample `band` (0-255) at (x, y) of photograph-like image i, made as 1024 x 768: smooth
// shading, a disc, a box and fine texture, different in every image.
int photo_value(int i, int x, int y, int band);

}  // namespace zirn_bench
