// A deflate encoder (RFC 1951) for a PNG's rows of the eight colours, made for speed: its
// only matches are runs of one byte (distance one), as zlib's run-length strategy makes,
// and it finds them a word at a time. A row repeated by filter Up is a run of zeros; the
// colours' bytes themselves are left to the Huffman codes, which is where the rows of a
// dithered picture have their redundancy. Each block of up to 16384 symbols is written
// the smallest of three ways, counted to the bit before it is written: with Huffman codes
// made for its own symbols, with the fixed codes, or stored.
//
// On the benchmarks' mix this takes a third of zlib's time at its fastest level with the
// run-length strategy, for about as many bytes (bench/png_levels.cc prints both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace picture {

class RunDeflate {
 public:
  // The raw deflate of `bytes` into `out`, replacing what it held. It depends on `bytes`
  // and `last` alone. With `last`, the final block ends the stream; without, the data
  // ends on a byte boundary with an empty stored block (as zlib's sync flush), so that
  // pieces made one after the other, every one but the last without `last`, joined are
  // one stream. No match reaches back before `bytes`.
  void compress(std::span<const std::uint8_t> bytes, bool last, std::string& out);

 private:
  // A block's symbols in order: a literal byte (0-255), or 256 + a run's length (3-258),
  // which repeats the byte before it.
  std::vector<std::uint16_t> tokens_;
};

}  // namespace picture
