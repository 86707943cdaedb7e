// The run-length deflate: symbols and their counts in one pass, the three ways of writing a
// block weighed from the counts, then the chosen way written. Deflate packs its bits least
// significant first; Huffman codes are defined most significant bit first, so each code is
// reversed once when its table is made.
#include "picture/run_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>

namespace picture {
namespace {

constexpr unsigned kEndOfBlock = 256;
// Literals, the end of block and 29 lengths; the last two take part only in making the
// fixed code, which has 288.
constexpr std::size_t kLiteralSymbols = 288;
constexpr std::size_t kDistanceSymbols = 2;  // distance 1 is symbol 0; 1 only completes
constexpr std::size_t kLengthSymbols = 19;   // of the code that codes the code lengths
constexpr unsigned kMaxBits = 15, kMaxLengthBits = 7;
constexpr std::size_t kMinRun = 3, kMaxRun = 258;
constexpr std::size_t kTokens = 256 + kMaxRun + 1;  // a token is a literal or 256 + a run

// A run's length as a length symbol (257-285) and the extra bits after it.
struct LengthCode {
  std::uint16_t symbol = 0;
  std::uint8_t extra_bits = 0;
  std::uint8_t extra = 0;
};

constexpr std::array<LengthCode, kMaxRun + 1> kLengthCodes = [] {
  constexpr std::array<std::uint16_t, 29> base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::array<std::uint8_t, 29> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<LengthCode, kMaxRun + 1> t{};
  for (std::size_t code = 0; code < base.size(); ++code) {
    const std::size_t end = code + 1 < base.size() ? base[code + 1] : kMaxRun + 1;
    for (std::size_t length = base[code]; length < end; ++length)
      t[length] = {static_cast<std::uint16_t>(257 + code), extra[code],
                   static_cast<std::uint8_t>(length - base[code])};
  }
  return t;
}();

// The order in which a dynamic block's header gives the code-length code's lengths.
constexpr std::array<std::uint8_t, kLengthSymbols> kLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Stores 8 bytes, the lowest first, whatever the machine's byte order.
inline void store_little(std::uint8_t* at, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &v, sizeof v);
  } else {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Bits appended least significant first. Each flush stores a whole word and keeps the
// bits of a byte not yet full: the buffer has 8 bytes to spare past what is written.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* at) : at_(at) {}
  // At most 56 bits between flushes, 7 of them left waiting by the last.
  void put(std::uint32_t bits, unsigned count) {
    pending_ |= static_cast<std::uint64_t>(bits) << filled_;
    filled_ += count;
  }
  void flush() {
    store_little(at_, pending_);
    at_ += filled_ / 8;
    pending_ = filled_ >= 64 ? 0 : pending_ >> (filled_ & ~7U);
    filled_ &= 7;
  }
  void put_flushed(std::uint32_t bits, unsigned count) {
    put(bits, count);
    flush();
  }
  // Zeros up to the next byte boundary, and every bit out.
  void align() {
    filled_ = (filled_ + 7) & ~7U;
    flush();
  }
  // Bytes as they are, on a byte boundary (after align()).
  void copy(const std::uint8_t* from, std::size_t n) {
    std::memcpy(at_, from, n);
    at_ += n;
  }
  [[nodiscard]] std::uint8_t* end() const { return at_; }

 private:
  std::uint8_t* at_;
  std::uint64_t pending_ = 0;
  unsigned filled_ = 0;
};

// A prefix code: each symbol's bits (reversed, ready to put) and their number, zero for a
// symbol without a code.
template <std::size_t N>
struct Code {
  std::array<std::uint32_t, N> bits{};
  std::array<std::uint8_t, N> lengths{};
};

std::uint32_t reversed(std::uint32_t code, unsigned length) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1U);
  return r;
}

// The canonical code of these lengths (RFC 1951, 3.2.2).
template <std::size_t N>
void assign_codes(Code<N>& code) {
  std::array<std::uint32_t, kMaxBits + 2> count{}, next{};
  for (const std::uint8_t l : code.lengths) ++count[l];
  count[0] = 0;
  for (unsigned bits = 1; bits <= kMaxBits; ++bits)
    next[bits + 1] = (next[bits] + count[bits]) << 1;
  for (std::size_t s = 0; s < N; ++s)
    if (const unsigned l = code.lengths[s]; l != 0) code.bits[s] = reversed(next[l]++, l);
}

// Code lengths of a minimum-redundancy code, in place (Moffat and Katajainen): `a` holds
// the frequencies of n >= 2 symbols in increasing order, and ends holding their lengths.
void minimum_redundancy(std::span<std::uint32_t> a) {
  const std::size_t n = a.size();
  // Left to right: the internal nodes' weights, and the parent of each.
  a[0] += a[1];
  std::size_t root = 0, leaf = 2;
  for (std::size_t next = 1; next + 1 < n; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  // Right to left: the internal nodes' depths, the root (n - 2) at depth 0.
  a[n - 2] = 0;
  for (std::size_t next = n - 2; next-- > 0;) a[next] = a[a[next]] + 1;
  // Right to left: the leaves' depths. `internal` nodes are left to place, `next` is one
  // past the next leaf to be given its depth.
  std::size_t available = 1, used = 0, next = n, internal = n - 1;
  for (std::uint32_t depth = 0; available > 0; ++depth) {
    while (internal > 0 && a[internal - 1] == depth) {
      ++used;
      --internal;
    }
    while (available > used) {
      a[--next] = depth;
      --available;
    }
    available = 2 * used;
    used = 0;
  }
}

// Lengths of at most `limit` bits for symbols of these frequencies, none for a symbol
// that is not used. At least two symbols get one: a code of one symbol or none would be
// incomplete, which some decoders refuse. Where the best code is too long, the rarest
// symbols are counted as more frequent, doubling the floor, until it fits (a flat code of
// 286 symbols takes 9 bits).
template <std::size_t N>
void huffman_lengths(const std::array<std::uint32_t, N>& frequencies, unsigned limit,
                     std::array<std::uint8_t, N>& lengths) {
  lengths.fill(0);
  std::array<std::uint16_t, N> symbols{};
  std::size_t n = 0;
  for (std::size_t s = 0; s < N; ++s)
    if (frequencies[s] != 0) symbols[n++] = static_cast<std::uint16_t>(s);
  if (n < 2) {
    const std::size_t other = n == 1 && symbols[0] == 0 ? 1 : 0;
    lengths[other] = 1;
    if (n == 1)
      lengths[symbols[0]] = 1;
    else
      lengths[1] = 1;
    return;
  }
  std::sort(symbols.begin(), symbols.begin() + static_cast<std::ptrdiff_t>(n),
            [&](std::uint16_t x, std::uint16_t y) {
              return frequencies[x] != frequencies[y] ? frequencies[x] < frequencies[y] : x < y;
            });
  std::array<std::uint32_t, N> a{};
  const std::span<std::uint32_t> used(a.data(), n);
  for (std::uint32_t floor = 0;; floor = floor == 0 ? 1 : floor * 2) {
    for (std::size_t i = 0; i < n; ++i) a[i] = std::max(frequencies[symbols[i]], floor);
    minimum_redundancy(used);
    if (a[0] <= limit) break;  // the rarest symbol has the longest code
  }
  for (std::size_t i = 0; i < n; ++i) lengths[symbols[i]] = static_cast<std::uint8_t>(a[i]);
}

// The fixed codes (RFC 1951, 3.2.6).
const Code<kLiteralSymbols>& fixed_literals() {
  static const Code<kLiteralSymbols> code = [] {
    Code<kLiteralSymbols> c;
    for (std::size_t s = 0; s < kLiteralSymbols; ++s)
      c.lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    assign_codes(c);
    return c;
  }();
  return code;
}
constexpr unsigned kFixedDistanceBits = 5;  // distance symbol 0 is five zeros

// A block's symbols counted.
struct Counts {
  std::array<std::uint32_t, kLiteralSymbols> literals{};
  std::uint32_t runs = 0;
  std::uint64_t extra_bits = 0;  // after the length symbols
};

// How many bytes from `at` equal `b`, at most n: eight compared at a time.
std::size_t run_of(const std::uint8_t* at, std::size_t n, std::uint8_t b) {
  const std::uint64_t all_b = 0x0101010101010101ULL * b;
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at + k, sizeof word);
    if (const std::uint64_t differ = word ^ all_b; differ != 0) {
      const int zeros = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                   : std::countl_zero(differ);
      return k + static_cast<std::size_t>(zeros) / 8;
    }
  }
  while (k < n && at[k] == b) ++k;
  return k;
}

// A block's symbols: how many, and how many bytes they stand for.
struct Tokenized {
  std::size_t tokens = 0, bytes = 0;
};

// The symbols of the bytes from the start of `rest` into `tokens`, counted, until the
// block has kBlockTokens or the bytes end. Each byte is a literal unless the three or
// more after it repeat it: then those are runs of at most kMaxRun, up to kRunsAtOnce
// runs a literal (a longer run goes on after the next literal).
constexpr std::size_t kBlockTokens = 16 * 1024;  // as zlib's blocks at its default memory
constexpr std::size_t kRunsAtOnce = 64;
constexpr std::size_t kTokenRoom = kBlockTokens + 1 + kRunsAtOnce + 1;

Tokenized tokenize(std::span<const std::uint8_t> rest, std::uint16_t* tokens, Counts& c) {
  const std::uint8_t* p = rest.data();
  const std::size_t n = rest.size();
  std::size_t t = 0, i = 0;
  while (i < n && t < kBlockTokens) {
    const std::uint8_t b = p[i++];
    tokens[t++] = b;
    ++c.literals[b];
    // A run is three or more bytes after b equal to it: the bytes from b on, four at once.
    if (n - i < kMinRun) continue;
    std::uint32_t four = 0;
    std::memcpy(&four, p + i - 1, sizeof four);
    if (four != 0x01010101U * b) continue;  // the usual case in a dithered row
    std::size_t run =
        kMinRun +
        run_of(p + i + kMinRun, std::min(n - i - kMinRun, kRunsAtOnce * kMaxRun - kMinRun), b);
    while (run >= kMinRun) {
      // A run a little longer than the longest goes as two, not one and a literal or two.
      std::size_t length = std::min(run, kMaxRun);
      if (run > kMaxRun && run - kMaxRun < kMinRun) length = run - kMinRun;
      const LengthCode& code = kLengthCodes[length];
      tokens[t++] = static_cast<std::uint16_t>(256 + length);
      ++c.literals[code.symbol];
      c.extra_bits += code.extra_bits;
      ++c.runs;
      i += length;
      run -= length;
    }
  }
  ++c.literals[kEndOfBlock];
  return {t, i};
}

std::uint64_t coded_bits(const Code<kLiteralSymbols>& code, const Counts& c) {
  std::uint64_t bits = c.extra_bits;
  for (std::size_t s = 0; s < kLiteralSymbols; ++s)
    bits += static_cast<std::uint64_t>(c.literals[s]) * code.lengths[s];
  return bits;
}

// A dynamic block's header: the lengths of both codes, run-length coded with symbols 16
// (repeat the last 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros), each code's own
// lengths apart, and the code of those symbols.
class DynamicHeader {
 public:
  DynamicHeader(const Code<kLiteralSymbols>& literals, const Code<kDistanceSymbols>& distances) {
    literal_count_ = kLiteralSymbols;
    while (literal_count_ > 257 && literals.lengths[literal_count_ - 1] == 0) --literal_count_;
    add_lengths(std::span(literals.lengths.data(), literal_count_));
    add_lengths(std::span(distances.lengths.data(), kDistanceSymbols));
    huffman_lengths(frequencies_, kMaxLengthBits, code_.lengths);
    assign_codes(code_);
    order_count_ = kLengthSymbols;
    while (order_count_ > 4 && code_.lengths[kLengthOrder[order_count_ - 1]] == 0) --order_count_;
  }

  [[nodiscard]] std::uint64_t bits() const {
    std::uint64_t bits = 5 + 5 + 4 + 3 * order_count_;
    for (std::size_t i = 0; i < count_; ++i)
      bits += std::uint64_t{code_.lengths[symbols_[i]]} + extra_bits_[i];
    return bits;
  }

  void write(BitWriter& w) const {
    w.put(static_cast<std::uint32_t>(literal_count_ - 257), 5);
    w.put(kDistanceSymbols - 1, 5);
    w.put(static_cast<std::uint32_t>(order_count_ - 4), 4);
    w.flush();
    for (std::size_t i = 0; i < order_count_; ++i) w.put_flushed(code_.lengths[kLengthOrder[i]], 3);
    for (std::size_t i = 0; i < count_; ++i) {
      w.put(code_.bits[symbols_[i]], code_.lengths[symbols_[i]]);
      w.put_flushed(extras_[i], extra_bits_[i]);
    }
  }

 private:
  void add(std::uint8_t symbol, std::uint8_t extra = 0, std::uint8_t extra_bits = 0) {
    symbols_[count_] = symbol;
    extras_[count_] = extra;
    extra_bits_[count_] = extra_bits;
    ++count_;
    ++frequencies_[symbol];
  }
  void add_lengths(std::span<const std::uint8_t> lengths) {
    for (std::size_t i = 0; i < lengths.size();) {
      const std::uint8_t l = lengths[i];
      std::size_t run = 1;
      while (i + run < lengths.size() && lengths[i + run] == l) ++run;
      i += run;
      if (l == 0) {
        for (; run >= 11; run -= std::min<std::size_t>(run, 138))
          add(18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11), 7);
        if (run >= 3) {
          add(17, static_cast<std::uint8_t>(run - 3), 3);
          run = 0;
        }
      } else {
        add(l);
        --run;
        for (; run >= 3; run -= std::min<std::size_t>(run, 6))
          add(16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3), 2);
      }
      for (; run > 0; --run) add(l);
    }
  }

  std::size_t literal_count_ = 0, order_count_ = 0, count_ = 0;
  std::array<std::uint8_t, kLiteralSymbols + kDistanceSymbols> symbols_{}, extras_{}, extra_bits_{};
  std::array<std::uint32_t, kLengthSymbols> frequencies_{};
  Code<kLengthSymbols> code_;
};

// Every token's bits and their number in one table: a literal's code, or a run's length
// symbol, its extra bits and the distance symbol's code (all zeros).
struct TokenTable {
  std::array<std::uint32_t, kTokens> bits{};
  std::array<std::uint8_t, kTokens> lengths{};
};

void fill_tokens(const Code<kLiteralSymbols>& code, unsigned distance_bits, TokenTable& t) {
  for (std::size_t b = 0; b < 256; ++b) {
    t.bits[b] = code.bits[b];
    t.lengths[b] = code.lengths[b];
  }
  for (std::size_t length = kMinRun; length <= kMaxRun; ++length) {
    const LengthCode& l = kLengthCodes[length];
    const unsigned symbol_bits = code.lengths[l.symbol];
    t.bits[256 + length] = code.bits[l.symbol] | static_cast<std::uint32_t>(l.extra) << symbol_bits;
    t.lengths[256 + length] = static_cast<std::uint8_t>(symbol_bits + l.extra_bits + distance_bits);
  }
}

void write_tokens(BitWriter& w, std::span<const std::uint16_t> tokens, const TokenTable& t,
                  const Code<kLiteralSymbols>& code) {
  // Two tokens to a flush: at most 7 + 2 x 21 bits are waiting.
  std::size_t i = 0;
  for (; i + 2 <= tokens.size(); i += 2) {
    w.put(t.bits[tokens[i]], t.lengths[tokens[i]]);
    w.put_flushed(t.bits[tokens[i + 1]], t.lengths[tokens[i + 1]]);
  }
  if (i < tokens.size()) w.put_flushed(t.bits[tokens[i]], t.lengths[tokens[i]]);
  w.put_flushed(code.bits[kEndOfBlock], code.lengths[kEndOfBlock]);
}

// A stored block holds at most 65535 bytes: more take several, the last of them final
// when the block is.
constexpr std::size_t kStoredBytes = 65535;

// After a block's first three bits: up to 7 of padding and 4 bytes of lengths a stored
// block (and the first three bits of each but the first), and the bytes.
std::uint64_t stored_bits(std::size_t n) {
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (n + kStoredBytes - 1) / kStoredBytes);
  return (blocks - 1) * 3 + blocks * (7 + 32) + 8 * std::uint64_t{n};
}

void write_stored(BitWriter& w, std::span<const std::uint8_t> block, bool final_block) {
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kStoredBytes, block.size() - at);
    w.put(final_block && at + n == block.size() ? 1U : 0U, 1);
    w.put(0, 2);
    w.align();
    const auto length = static_cast<std::uint32_t>(n);
    w.put_flushed(length | (~length & 0xFFFFU) << 16, 32);
    w.copy(block.data() + at, n);
    at += n;
  } while (at < block.size());
}

}  // namespace

void RunDeflate::compress(std::span<const std::uint8_t> bytes, bool last, std::string& out) {
  // Each block is at most its stored form, 3 bits, up to 7 of padding and 4 bytes of
  // lengths for each kStoredBytes, and the bytes; a block but the last has at least
  // kBlockTokens bytes. Then the sync flush's 5 bytes, and a word's spare for the writer's
  // stores.
  const std::size_t most_blocks = bytes.size() / kBlockTokens + 1;
  out.resize(bytes.size() + 6 * (bytes.size() / kStoredBytes + most_blocks) + 5 + 8);
  auto* const start = reinterpret_cast<std::uint8_t*>(out.data());
  BitWriter w(start);
  tokens_.resize(kTokenRoom);
  TokenTable table;
  // Nothing to say but the end: one empty block says it.
  for (std::size_t from = 0; from < bytes.size() || (last && from == 0);) {
    Counts counts;
    const Tokenized made = tokenize(bytes.subspan(from), tokens_.data(), counts);
    const std::span<const std::uint8_t> block = bytes.subspan(from, made.bytes);
    const std::span<const std::uint16_t> tokens(tokens_.data(), made.tokens);
    from += made.bytes;
    const bool final_block = last && from == bytes.size();

    Code<kLiteralSymbols> literals;
    huffman_lengths(counts.literals, kMaxBits, literals.lengths);
    assign_codes(literals);
    Code<kDistanceSymbols> distances;
    huffman_lengths(std::array<std::uint32_t, kDistanceSymbols>{counts.runs, 0}, kMaxBits,
                    distances.lengths);
    assign_codes(distances);
    const DynamicHeader header(literals, distances);
    // Each way's bits after the block's first three.
    const std::uint64_t dynamic = header.bits() + coded_bits(literals, counts) + counts.runs;
    const std::uint64_t fixed =
        coded_bits(fixed_literals(), counts) + std::uint64_t{kFixedDistanceBits} * counts.runs;
    const std::uint64_t stored = stored_bits(block.size());

    if (stored < dynamic && stored < fixed) {
      write_stored(w, block, final_block);
      if (block.empty()) break;  // the end, said by one empty block
      continue;
    }
    w.put(final_block ? 1U : 0U, 1);
    if (fixed <= dynamic) {
      w.put(1, 2);
      fill_tokens(fixed_literals(), kFixedDistanceBits, table);
      write_tokens(w, tokens, table, fixed_literals());
    } else {
      w.put(2, 2);
      header.write(w);
      fill_tokens(literals, distances.lengths[0], table);
      write_tokens(w, tokens, table, literals);
    }
    if (block.empty()) break;
  }
  if (!last) {
    // An empty stored block: the data so far ends on a byte boundary.
    w.put(0, 3);
    w.align();
    w.put_flushed(0xFFFF0000U, 32);
  }
  w.align();
  out.resize(static_cast<std::size_t>(w.end() - start));
}

}  // namespace picture
