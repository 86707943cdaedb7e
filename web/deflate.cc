// Fixed-Huffman deflate with greedy matching. Bits are written least significant first,
// as deflate packs them; Huffman codes go most significant bit first, so each is reversed
// before it is written.
#include "web/deflate.h"

#include <array>

namespace web {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 3, kMaxMatch = 258;
constexpr int kChainLimit = 24;  // candidates tried per position
constexpr unsigned kHashBits = 15;

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // The low `count` bits of `bits`, least significant first.
  void put(std::uint32_t bits, int count) {
    acc_ |= static_cast<std::uint64_t>(bits) << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      filled_ -= 8;
    }
  }
  // A Huffman code of `length` bits, most significant first.
  void code(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1U) << (length - 1 - i);
    put(reversed, length);
  }
  void flush() {
    if (filled_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int filled_ = 0;
};

// A literal byte or length symbol (0-287) in the fixed code.
void put_symbol(BitWriter& w, unsigned symbol) {
  if (symbol < 144)
    w.code(0x30 + symbol, 8);
  else if (symbol < 256)
    w.code(0x190 + (symbol - 144), 9);
  else if (symbol < 280)
    w.code(symbol - 256, 7);
  else
    w.code(0xC0 + (symbol - 280), 8);
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void put_match(BitWriter& w, std::size_t length, std::size_t distance) {
  std::size_t l = kLengthBase.size() - 1;
  while (kLengthBase[l] > length) --l;
  put_symbol(w, static_cast<unsigned>(257 + l));
  w.put(static_cast<std::uint32_t>(length - kLengthBase[l]), kLengthExtra[l]);
  std::size_t d = kDistanceBase.size() - 1;
  while (kDistanceBase[d] > distance) --d;
  w.code(static_cast<std::uint32_t>(d), 5);
  w.put(static_cast<std::uint32_t>(distance - kDistanceBase[d]), kDistanceExtra[d]);
}

std::uint32_t hash3(const std::uint8_t* p) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16;
  return (v * 2654435761U) >> (32 - kHashBits);
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
  std::uint32_t a = 1, b = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    // 5552 bytes is the most that cannot overflow b before the modulo.
    const std::size_t end = std::min(data.size(), at + 5552);
    for (; at < end; ++at) {
      a += data[at];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  out.reserve(zlib_bound(data.size()));
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // no dictionary, the fastest level; 0x7801 is a multiple of 31
  BitWriter w(out);
  w.put(1, 1);  // the final block
  w.put(1, 2);  // of fixed Huffman codes
  // head[h]: the last position + 1 whose three bytes hash to h (0: none); prev[p % window]:
  // the position + 1 before p with the same hash.
  std::vector<std::uint32_t> head(std::size_t{1} << kHashBits, 0), prev(kWindow, 0);
  const std::size_t n = data.size();
  auto insert = [&](std::size_t p) {
    const std::uint32_t h = hash3(data.data() + p);
    prev[p % kWindow] = head[h];
    head[h] = static_cast<std::uint32_t>(p + 1);
  };
  std::size_t p = 0;
  while (p < n) {
    std::size_t best = 0, best_distance = 0;
    if (p + kMinMatch <= n) {
      const std::size_t limit = std::min(kMaxMatch, n - p);
      std::uint32_t candidate = head[hash3(data.data() + p)];
      for (int tries = 0; candidate != 0 && tries < kChainLimit; ++tries) {
        const std::size_t c = candidate - 1;
        if (p - c > kWindow - 1) break;  // out of the window: older ones are too
        if (data[c + best] == data[p + best]) {
          std::size_t l = 0;
          while (l < limit && data[c + l] == data[p + l]) ++l;
          if (l > best) {
            best = l;
            best_distance = p - c;
            if (l == limit) break;
          }
        }
        candidate = prev[c % kWindow];
      }
    }
    if (best >= kMinMatch) {
      put_match(w, best, best_distance);
      const std::size_t end = p + best;
      for (; p < end; ++p)
        if (p + kMinMatch <= n) insert(p);
    } else {
      put_symbol(w, data[p]);
      if (p + kMinMatch <= n) insert(p);
      ++p;
    }
  }
  put_symbol(w, 256);  // the end of the block
  w.flush();
  const std::uint32_t adler = adler32(data);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (const std::uint8_t b : data) crc = table[(crc ^ b) & 0xFFU] ^ (crc >> 8);
  return ~crc;
}

}  // namespace web
