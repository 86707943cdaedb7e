// The run-length deflate against two real decoders (zlib's inflate, which libpng uses, and
// libdeflate's): every kind of rows, whole or in pieces joined, comes back exactly and the
// stream ends where it should; it makes about as few bytes as zlib's run-length strategy,
// and never many more than the bytes stored.
#include "picture/run_deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace picture {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlock = 32 * 1024;  // a strip of the terminal's, and twice a block's symbols

enum class Kind { noise, colours, runs, zeros, doubled_rows, skewed, count };

// Rows of a kind: any byte; the eight colours' bytes; runs of every length around the
// longest a match takes; zeros; rows of 321 bytes as a picture shown twice its size makes
// them (a row of colours, then the same row as filter Up: its type and zeros); bytes so
// unevenly frequent (doubling counts) that the best code would be longer than 15 bits.
Bytes rows(std::size_t n, Kind kind, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes r(n);
  std::size_t run_left = 0;
  std::uint8_t value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>(random());
    switch (kind) {
      case Kind::noise:
        r[i] = static_cast<std::uint8_t>(v);
        break;
      case Kind::colours:
        r[i] = static_cast<std::uint8_t>((v % 8 * 0x11) ^ ((v >> 8) % 8));
        break;
      case Kind::runs:
        if (run_left == 0) {
          run_left = 1 + v % 600;
          value = static_cast<std::uint8_t>(v >> 16);
        }
        r[i] = value;
        --run_left;
        break;
      case Kind::zeros:
        r[i] = 0;
        break;
      case Kind::doubled_rows: {
        const std::size_t x = i % 321, y = i / 321;
        r[i] = x == 0       ? (y % 2 == 0 ? 0 : 2)
               : y % 2 == 0 ? static_cast<std::uint8_t>(v % 8 * 17)
                            : 0;
        break;
      }
      case Kind::skewed:
        r[i] = static_cast<std::uint8_t>(std::countr_zero(v | 1U << 30));
        break;
      case Kind::count:
        break;
    }
  }
  return r;
}

// `bytes` deflated in pieces of `piece` bytes (every piece but the last without `last`),
// joined.
std::string deflate_in_pieces(RunDeflate& d, const Bytes& bytes, std::size_t piece) {
  std::string stream, part;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, bytes.size() - at);
    const bool last = at + n == bytes.size();
    d.compress(std::span(bytes).subspan(at, n), last, part);
    stream += part;
    at += n;
  } while (at < bytes.size());
  return stream;
}

// zlib's inflate of the raw stream, or nothing unless it ends the stream on its last byte.
std::optional<Bytes> zlib_inflate(const std::string& stream, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  Bytes out(size + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t made = out.size() - z.avail_out;
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  out.resize(made);
  return out;
}

std::optional<Bytes> libdeflate_inflate(const std::string& stream, std::size_t size) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(size + 16);
  std::size_t in_used = 0, made = 0;
  const libdeflate_result r = libdeflate_deflate_decompress_ex(
      d, stream.data(), stream.size(), out.data(), out.size(), &in_used, &made);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || in_used != stream.size()) return std::nullopt;
  out.resize(made);
  return out;
}

std::size_t zlib_run_length_size(const Bytes& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const std::size_t n = out.size() - z.avail_out;
  deflateEnd(&z);
  return n;
}

TEST(RunDeflate, EveryKindOfRowsInflatesBackWholeOrInPiecesThroughBothDecoders) {
  RunDeflate d;  // one encoder throughout: nothing of one input may reach the next
  const std::size_t sizes[] = {
      0, 1, 2, 3, 4, 259, 1000, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + kBlock / 2};
  std::uint32_t seed = 1;
  for (int k = 0; k < static_cast<int>(Kind::count); ++k)
    for (const std::size_t size : sizes)
      for (const std::size_t piece : {std::size_t{1000}, kBlock, size + 1}) {
        const Kind kind = static_cast<Kind>(k);
        const Bytes r = rows(size, kind, ++seed);
        const std::string stream = deflate_in_pieces(d, r, piece);
        EXPECT_EQ(zlib_inflate(stream, size), r) << "kind " << k << ", " << size << " bytes";
        EXPECT_EQ(libdeflate_inflate(stream, size), r) << "kind " << k << ", " << size << " bytes";
        // The same bytes made again: they depend on the input alone.
        EXPECT_EQ(deflate_in_pieces(d, r, piece), stream);
      }
}

TEST(RunDeflate, RandomMixturesInRandomPiecesInflateBack) {
  RunDeflate d;
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    Bytes r;
    const int parts = 1 + static_cast<int>(random() % 6);
    for (int p = 0; p < parts; ++p) {
      const Bytes part = rows(random() % (2 * kBlock), static_cast<Kind>(random() % 6),
                              static_cast<std::uint32_t>(random()));
      r.insert(r.end(), part.begin(), part.end());
    }
    const std::size_t piece = 1 + random() % (3 * kBlock);
    const std::string stream = deflate_in_pieces(d, r, piece);
    ASSERT_EQ(zlib_inflate(stream, r.size()), r) << "round " << round;
    ASSERT_EQ(libdeflate_inflate(stream, r.size()), r) << "round " << round;
  }
}

TEST(RunDeflate, AboutAsSmallAsZlibsRunLengthStrategyAndNeverMuchOverStored) {
  RunDeflate d;
  std::string out;
  for (const Kind kind : {Kind::colours, Kind::runs, Kind::doubled_rows, Kind::skewed}) {
    const Bytes r = rows(200000, kind, 7);
    d.compress(r, true, out);
    EXPECT_LE(out.size(), zlib_run_length_size(r) * 101 / 100) << static_cast<int>(kind);
  }
  // Bytes no code can shrink are stored: four bytes of lengths and at most one of
  // header bits a block, of 16 KiB of such bytes.
  const Bytes noise = rows(10 * kBlock, Kind::noise, 8);
  d.compress(noise, true, out);
  EXPECT_LE(out.size(), noise.size() + 5 * (noise.size() / 16384 + 1));
}

}  // namespace
}  // namespace picture
