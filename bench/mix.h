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

}  // namespace zirn_bench
