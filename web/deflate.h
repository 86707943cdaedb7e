// A small zlib-stream compressor of our own, for the WebAssembly build, which has no
// libdeflate: greedy LZ77 over a 32 KiB window (hash chains of three bytes) coded with
// deflate's fixed Huffman codes, one final block. Made for PNG's scanlines: the long runs
// and repeated rows of a picture cost almost nothing; no input grows by more than 1/8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace web {

// The zlib stream (RFC 1950: header, deflate data of RFC 1951, Adler-32) of `data`.
[[nodiscard]] std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data);

// The most bytes zlib_compress can make of n bytes.
[[nodiscard]] constexpr std::size_t zlib_bound(std::size_t n) { return n + n / 8 + 16; }

// The CRC-32 of ISO 3309 (PNG's and zip's), continuing from `crc` (0 to start).
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace web
