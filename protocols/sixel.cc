// Turning a frame into sixel bytes: each six-row band painted in few bytes, colours
// carried from band to band, then the palette of the colours the bands use put in front.
#include "protocols/sixel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/escapes.h"

namespace protocols {
namespace {

// Columns, rows, colours, pixel counts, run lengths and bytes: one unsigned type.
using Index = std::size_t;
constexpr Index kColours = picture::kColourCount;
constexpr Index kBandRows = 6;
constexpr Index kNoColour = kColours;  // none selected yet; no one first colour

// A change of first colour in the full-column way costs about four bytes; runs shorter
// than this (in pixels) keep the band's main colour.
constexpr Index kMinBaseRun = 8;
// A band is weighed three ways only when its colours' masks change, summed over the
// colours, at most once in this many pixels across (a flat band: bars, a test card,
// cartoon-like areas; counted in pixels, so that a frame and its scaled image go the same
// way). Busier bands (dither, noise) are painted with their main colour first without
// weighing: the other ways only pay where long runs of columns share their colours. On
// the bench's mix (bench/sixel_bytes.cc) up to 16 changes nothing; 32 costs the test
// card 3.5% more bytes.
constexpr Index kPixelsPerChange = 8;

// The bytes put_run writes for a run: the characters themselves up to three, else
// '!', the count and the character.
Index run_bytes(Index run) {
  if (run <= 3) return run;
  Index digits = 1;
  for (Index r = run; r >= 10; r /= 10) ++digits;
  return digits + 2;
}

char sixel_char(std::uint8_t bits) { return static_cast<char>(63 + bits); }
char colour_char(Index colour) { return static_cast<char>('0' + colour); }

// Eight bytes of masks as one word (little-endian or not, only byte-wise tests follow).
std::uint64_t load_word(const std::uint8_t* at) {
  std::uint64_t v = 0;
  std::memcpy(&v, at, 8);
  return v;
}
// The first n (at most 8) of them, the rest of the word zero.
std::uint64_t load_part(const std::uint8_t* at, Index n) {
  if (n == 8) return load_word(at);
  std::uint64_t v = 0;
  std::memcpy(&v, at, n);
  return v;
}
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
// The set bits of each byte, added up (SWAR: no popcount instruction assumed).
Index bits_set(std::uint64_t bits) {
  bits = bits - ((bits >> 1) & 0x5555555555555555ULL);
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<Index>((bits * kOnes) >> 56);
}
// Each byte's colour number (its three low bits) as one bit of the byte: 1 << number. A
// bit of the number chooses between two halves of the byte's bits; the three choices
// leave one.
std::uint64_t one_hot(std::uint64_t v) {
  const std::uint64_t m0 = (v & kOnes) * 0xFF, m1 = ((v >> 1) & kOnes) * 0xFF,
                      m2 = ((v >> 2) & kOnes) * 0xFF;  // each byte all ones or none
  return (m0 ^ 0x5555555555555555ULL) & (m1 ^ 0x3333333333333333ULL) & (m2 ^ 0x0F0F0F0F0F0F0F0FULL);
}
// The colours in a row of colour numbers, as bits (bit c for colour c).
unsigned row_colours(const std::uint8_t* row, Index width) {
  std::uint64_t seen = 0;
  Index x = 0;
  for (; x + 8 <= width; x += 8) seen |= one_hot(load_word(row + x));
  seen |= seen >> 32;
  seen |= seen >> 16;
  seen |= seen >> 8;
  unsigned used = static_cast<unsigned>(seen & 0xFF);
  for (; x < width; ++x) used |= 1U << (row[x] & (kColours - 1));
  return used;
}
// How many of the word's bytes are not zero.
Index nonzero_bytes(std::uint64_t v) {
  v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  return static_cast<Index>(((v & kOnes) * kOnes) >> 56);
}

// The first byte (in memory order) of a word that is not zero; 8 when none is.
Index first_nonzero_byte(std::uint64_t v) {
  if (v == 0) return 8;
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<Index>(std::countr_zero(v)) / 8;
  else
    return static_cast<Index>(std::countl_zero(v)) / 8;
}
// The first byte of a word that is zero; 8 when none is. The top bit of each byte of
// `zero` is set where the byte is zero (no carries cross a byte's bounds).
Index first_zero_byte(std::uint64_t v) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
  return first_nonzero_byte(zero);
}

// Where a band's encoding goes: into a buffer that holds any band's (band_capacity), or
// only counted, so that a way to paint a band is weighed by the very code that would
// write it. The buffer has two words to spare: characters are stored a word or two at a
// time.
class Writer {
 public:
  explicit Writer(Index capacity) : buffer_(capacity + 16) {}
  void put(char c) { buffer_[size_++] = c; }
  void put_run(Index run, char ch) {
    if (run <= 3) {
      for (; run > 0; --run) put(ch);
      return;
    }
    char* at = buffer_.data() + size_;
    *at++ = '!';
    if (run < 100) {  // most counts: one or two digits
      if (run >= 10) *at++ = digit(run / 10);
      *at++ = digit(run % 10);
    } else {
      std::array<char, 20> digits{};  // the count's, last first
      Index n = 0;
      for (; run > 0; run /= 10) digits[n++] = digit(run % 10);
      while (n > 0) *at++ = digits[--n];
    }
    *at++ = ch;
    size_ = static_cast<Index>(at - buffer_.data());
  }
  // The first n (at most 8) masks of a word as their characters, each `repeat` times.
  void put_chars(std::uint64_t masks, Index n, Index repeat) {
    const std::uint64_t chars = masks + 63 * kOnes;  // masks are below 64: no carries
    if (repeat == 1) {
      std::memcpy(buffer_.data() + size_, &chars, 8);
      size_ += n;
      return;
    }
    if (repeat == 2) {  // each twice: the word's halves spread to a word each, in order
      constexpr bool kLittle = std::endian::native == std::endian::little;
      const std::uint64_t low = chars & 0xFFFFFFFFULL, high = chars >> 32;
      const std::array<std::uint64_t, 2> twice = {doubled(kLittle ? low : high),
                                                  doubled(kLittle ? high : low)};
      std::memcpy(buffer_.data() + size_, twice.data(), 16);
      size_ += 2 * n;
      return;
    }
    std::array<char, 8> once{};
    std::memcpy(once.data(), &chars, 8);
    for (Index i = 0; i < n; ++i)
      for (Index r = 0; r < repeat; ++r) put(once[i]);
  }
  [[nodiscard]] std::string_view bytes() const { return {buffer_.data(), size_}; }
  void clear() { size_ = 0; }

 private:
  static char digit(Index d) { return static_cast<char>('0' + d); }
  // The four low bytes of a word, each twice: byte k to bytes 2k and 2k + 1.
  static std::uint64_t doubled(std::uint64_t v) {
    v = (v | v << 16) & 0x0000FFFF0000FFFFULL;
    v = (v | v << 8) & 0x00FF00FF00FF00FFULL;
    return v | v << 8;
  }

  std::vector<char> buffer_;
  Index size_ = 0;
};
struct Counter {
  Index bytes = 0;
  void put(char) { ++bytes; }
  void put_run(Index run, char) { bytes += run_bytes(run); }
  void put_chars(std::uint64_t, Index n, Index repeat) { bytes += n * repeat; }
};

// The most bytes one band takes, for an image `width` colour numbers across, each
// `repeat` pixels: a run of columns never takes more bytes than its pixels (put_run), so
// the first pass takes at most a pixel a byte and a colour change (two bytes) a column;
// each line at most a pixel a byte, its '$' and two bytes for each colour's change.
Index band_capacity(Index width, Index repeat) {
  const Index pixels = width * repeat;
  return pixels + 2 * width + kColours * (pixels + 3) + 16;
}

// The sixel characters of masks m[b, e), each standing for `repeat` pixels across: a run
// of equal masks as '!', its pixel count and the character where that is shorter (four
// pixels or more: a `long_run`), else the characters themselves. Eight masks at a time:
// up to the first long run, all are written as they are, at once. Reads up to ten bytes
// past e (the masks are padded).
template <typename Sink>
void put_masks(const std::uint8_t* m, Index b, Index e, Index repeat, Sink& to) {
  const Index long_run = (4 + repeat - 1) / repeat;  // 4 masks at 1, 2 at 2 and 3, then 1
  for (Index x = b; x < e;) {
    const std::uint64_t here = load_word(m + x);
    std::uint64_t unlike = 0;  // a byte zero where a long run starts (or one e cuts short)
    for (Index k = 1; k < long_run; ++k) unlike |= here ^ load_word(m + x + k);
    const Index as_they_are = std::min(first_zero_byte(unlike), e - x);
    if (as_they_are > 0) {
      to.put_chars(here, as_they_are, repeat);
      x += as_they_are;
      continue;
    }
    Index run = long_run;  // x starts a run (x - 1 ended the last): it is whole from here
    const std::uint64_t same = m[x] * kOnes;
    while (x + run < e) {
      const Index n = first_nonzero_byte(load_word(m + x + run) ^ same);
      run += n;
      if (n < 8) break;
    }
    run = std::min(run, e - x);
    to.put_run(run * repeat, sixel_char(m[x]));
    x += run;
  }
}

// One band of six pixel rows (fewer at the bottom) as masks: for each colour and column,
// the sixel bits of that colour's pixels (bit k for the band's row k); and what the masks
// tell at once: each colour's pixel count, its columns, and how often its mask changes.
class Band {
 public:
  explicit Band(Index width)
      : width_(width),
        stride_((width + 7) / 8 * 8),
        masks_(kColours * stride_ + kPadding, 0),
        cuts_(stride_ + 8, 0) {}

  // The band starting at row `top` of `height`. A row that row() gives as nullptr is
  // transparent: nothing in it is painted.
  template <typename RowOf>
  void collect(Index top, Index height, RowOf row) {
    rows_ = std::min(kBandRows, height - top);
    painted_ = 0;
    std::array<const std::uint8_t*, kBandRows> sources{};
    for (Index dy = 0; dy < rows_; ++dy) {
      sources[dy] = row(top + dy);
      if (sources[dy] != nullptr) painted_ = static_cast<std::uint8_t>(painted_ | (1U << dy));
    }
    gather_masks(sources);
    tally();
  }

  [[nodiscard]] Index width() const { return width_; }
  [[nodiscard]] std::uint8_t painted() const { return painted_; }
  [[nodiscard]] const std::uint8_t* mask(Index colour) const {
    return masks_.data() + colour * stride_;
  }
  [[nodiscard]] Index count(Index colour) const { return count_[colour]; }
  // The colour's columns: the first with its pixels, and one past the last.
  [[nodiscard]] Index from(Index colour) const { return from_[colour]; }
  [[nodiscard]] Index to(Index colour) const { return to_[colour]; }
  // The colours with pixels, as bits (bit c for colour c).
  [[nodiscard]] unsigned present() const {
    unsigned bits = 0;
    for (Index c = 0; c < kColours; ++c)
      if (count_[c] != 0) bits |= 1U << c;
    return bits;
  }
  // The colour with most pixels (of equals, the lowest).
  [[nodiscard]] Index main_colour() const {
    return static_cast<Index>(std::max_element(count_.begin(), count_.end()) - count_.begin());
  }
  // The first column after x whose masks are not those of the column before; the width
  // when none is. Runs of columns alike (all their masks the same) end there.
  [[nodiscard]] Index next_cut(Index x) const {
    for (Index y = x + 1; y < width_; y += 8) {
      const Index n = first_nonzero_byte(load_word(cuts_.data() + y));
      if (n < 8) return std::min(y + n, width_);
    }
    return width_;
  }
  // Few changes of mask from column to column: long runs of columns alike.
  [[nodiscard]] bool flat(Index repeat) const {
    Index changes = 0;
    for (const Index n : changes_) changes += n;
    return changes * kPixelsPerChange <= width_ * repeat;
  }

 private:
  // Eight columns at a time: the rows' colour numbers as three words of bit planes, a
  // byte a column and bit dy for row dy (plane i: bit i of each number); then each
  // colour's masks, the bits where all three planes agree with its number, in the rows
  // painted. Each colour's word stored once. Columns past the picture's last read as 0.
  void gather_masks(const std::array<const std::uint8_t*, kBandRows>& sources) {
    const std::uint64_t rows = painted_ * kOnes;
    for (Index at = 0; at < width_; at += 8) {
      std::uint64_t p0 = 0, p1 = 0, p2 = 0;
      for (Index dy = 0; dy < rows_; ++dy) {
        if (sources[dy] == nullptr) continue;
        const std::uint64_t v = load_part(sources[dy] + at, std::min<Index>(8, width_ - at));
        const std::uint64_t row = kOnes << dy;  // shifted by at most 5: within each byte
        p0 |= (v << dy) & row;
        p1 |= ((v >> 1) << dy) & row;
        p2 |= ((v >> 2) << dy) & row;
      }
      const std::uint64_t n0 = p0 ^ rows, n1 = p1 ^ rows, n2 = p2 ^ rows;
      const std::uint64_t l0 = n0 & n1, l1 = p0 & n1, l2 = n0 & p1, l3 = p0 & p1;
      const std::array<std::uint64_t, kColours> is = {l0 & n2, l1 & n2, l2 & n2, l3 & n2,
                                                      l0 & p2, l1 & p2, l2 & p2, l3 & p2};
      for (Index c = 0; c < kColours; ++c) std::memcpy(masks_.data() + c * stride_ + at, &is[c], 8);
    }
    // The columns past the picture's last, read as colour 0, are none.
    std::fill(masks_.data() + width_, masks_.data() + stride_, 0);
  }

  // Each colour's pixels (the set bits of its masks), its mask's changes from column to
  // column (a word's bytes compared with the bytes one column before them, in the
  // little-endian order of the machines zirn runs on; elsewhere only this estimate moves),
  // and its first and last columns (eight at a time over the empty ones at either
  // end: the masks are padded to whole words with empty columns).
  void tally() {
    std::fill(cuts_.begin(), cuts_.end(), 0);
    for (Index c = 0; c < kColours; ++c) {
      const std::uint8_t* m = mask(c);
      Index n = 0, changes = 0;
      std::uint64_t before = 0;  // the previous word; its last byte the column before
      for (Index at = 0; at < stride_; at += 8) {
        const std::uint64_t v = load_word(m + at);
        if ((v | before) == 0) continue;  // most of a colour's words, in most bands
        n += bits_set(v);
        const std::uint64_t change = v ^ one_column_on(v, before);
        changes += nonzero_bytes(change);
        const std::uint64_t cut = load_word(cuts_.data() + at) | change;
        std::memcpy(cuts_.data() + at, &cut, 8);
        before = v;
      }
      count_[c] = n;
      changes_[c] = changes;
      from_[c] = to_[c] = 0;
      if (n == 0) continue;
      Index from = 0, to = stride_;
      while (load_word(m + from) == 0) from += 8;
      while (m[from] == 0) ++from;
      while (load_word(m + to - 8) == 0) to -= 8;
      while (m[to - 1] == 0) --to;
      from_[c] = from;
      to_[c] = to;
    }
  }

  // Each byte of a word of masks moved one column on (in memory order), the first taking
  // the last of the word before.
  static std::uint64_t one_column_on(std::uint64_t v, std::uint64_t before) {
    if constexpr (std::endian::native == std::endian::little)
      return v << 8 | before >> 56;
    else
      return v >> 8 | before << 56;
  }

  static constexpr Index kPadding = 16;  // past the last colour's masks, for put_masks
  Index width_;   // columns of colour numbers (each stands for `repeat` pixels)
  Index stride_;  // bytes from one colour's masks to the next: width, rounded up to 8
  Index rows_ = 0;
  std::uint8_t painted_ = 0;         // the rows that hold pixels (the others stay transparent)
  std::vector<std::uint8_t> masks_;  // colour * stride + column
  std::vector<std::uint8_t> cuts_;   // a column: not zero where a mask is not the one before
  std::array<Index, kColours> count_{}, from_{}, to_{}, changes_{};
};

// The pixels a sixel holds: its set bits.
constexpr std::array<std::uint8_t, 64> kBitsSet = [] {
  std::array<std::uint8_t, 64> t{};
  for (unsigned v = 0; v < 64; ++v) t[v] = static_cast<std::uint8_t>(std::popcount(v));
  return t;
}();

// How a band's first pass goes: each column's first colour (every column `only` when
// that is a colour), painting either the whole column (the other colours then paint
// their pixels over it) or only that colour's own pixels.
struct FirstPass {
  const std::vector<Index>* colours = nullptr;  // a colour per column
  bool whole_columns = true;
  Index only = kNoColour;
  [[nodiscard]] Index at(Index x) const { return only != kNoColour ? only : (*colours)[x]; }
};

// Two choices of each column's first colour, in one pass over the runs of columns alike.
// `uniform`: a column whose pixels share one colour starts in it, where a run of such
// columns is long enough to pay for a change of colour; the band's main colour elsewhere.
// `dominant`: the colour with most of the column's pixels (of equals, the lowest). Both
// are the same along a run of columns alike: loops over columns go a run at a time.
struct FirstColours {
  std::vector<Index> uniform, dominant;
  explicit FirstColours(Index width) : uniform(width), dominant(width) {}

  void choose(const Band& band, Index fill, Index repeat) {
    for (Index x = 0; x < band.width();) {
      const Index next = band.next_cut(x);
      Index most = 0, commonest = 0, only = fill;
      for (Index c = 0; c < kColours; ++c) {
        const std::uint8_t m = band.mask(c)[x];
        if (kBitsSet[m] > most) {
          most = kBitsSet[m];
          commonest = c;
        }
        if (m == band.painted()) only = c;
      }
      std::fill_n(&dominant[x], next - x, commonest);
      std::fill_n(&uniform[x], next - x, only);
      x = next;
    }
    for (Index x = 0; x < band.width();) {
      Index run = band.next_cut(x) - x;
      while (x + run < band.width() && uniform[x + run] == uniform[x])
        run = band.next_cut(x + run) - x;
      if (run * repeat < kMinBaseRun) std::fill_n(&uniform[x], run, fill);
      x += run;
    }
  }
};

// The colour selected: a selection lasts across bands (kNoColour before the first).
template <typename Sink>
struct Selection {
  Index current;
  Sink& to;
  void select(Index colour) {
    if (colour == current) return;
    to.put('#');
    to.put(colour_char(colour));
    current = colour;
  }
};

// The first pass over every column, changing colour mid-row (#c) from run to run.
template <typename Sink>
void first_pass(const Band& band, const FirstPass& first, Index repeat, Selection<Sink>& s) {
  const Index w = band.width();
  for (Index x = 0; x < w;) {
    const Index c = first.at(x);
    Index run = w - x;  // the whole band in one colour
    if (c != first.only) {
      run = band.next_cut(x) - x;  // the first colour is the same along columns alike
      while (x + run < w && first.at(x + run) == c) run = band.next_cut(x + run) - x;
    }
    s.select(c);
    if (first.whole_columns) {
      s.to.put_run(run * repeat, sixel_char(band.painted()));
    } else {
      put_masks(band.mask(c), x, x + run, repeat, s.to);
    }
    x += run;
  }
}

// The passes after the first: each colour with pixels left (in the columns whose first
// colour is another), the columns from its first to one past its last with bits left;
// most pixels first, ties by colour number.
struct Passes {
  std::array<Index, kColours> order{}, begin{}, end{};
  Index count = 0;
};

// Sorts at most eight colours in place, keeping the order of equals (an insertion sort:
// no buffer, unlike std::stable_sort's).
template <typename Less>
void sort_colours(std::array<Index, kColours>& colours, Index count, Less less) {
  for (Index i = 1; i < count; ++i)
    for (Index j = i; j > 0 && less(colours[j], colours[j - 1]); --j)
      std::swap(colours[j], colours[j - 1]);
}

// What a colour has left to paint in a column after the first pass.
std::uint8_t left(const Band& band, const FirstPass& first, Index colour, Index x) {
  return first.at(x) == colour ? 0 : band.mask(colour)[x];
}

Passes pass_order(const Band& band, const FirstPass& first) {
  Passes p;
  for (Index c = 0; c < kColours; ++c) {
    if (band.count(c) == 0 || c == first.only) continue;
    Index b = band.from(c), e = band.to(c);
    while (b < e && left(band, first, c, b) == 0) b = std::min(band.next_cut(b), e);
    while (e > b && left(band, first, c, e - 1) == 0) --e;
    if (b == e) continue;
    p.begin[c] = b;
    p.end[c] = e;
    p.order[p.count++] = c;
  }
  sort_colours(p.order, p.count,
               [&band](Index a, Index b) { return band.count(a) > band.count(b); });
  return p;
}

// The passes as lines from the band's start ($): one a colour, most pixels first; or,
// where colours' columns do not overlap, several colours in one line left to right,
// changing colour mid-row over the gap between them. What a colour paints is the same
// either way; only the lines' starts, gaps and colour changes differ, so those alone are
// weighed, and the separate lines kept unless the shared ones are shorter.
struct Lines {
  std::array<Index, kColours> colours{};  // in the order they are painted
  std::array<Index, kColours> line{};     // each one's line, from 0
  Index count = 0;                        // colours
  Index lines = 0;
};

Lines separate_lines(const Passes& p) {
  Lines l;
  l.count = p.count;
  for (Index i = 0; i < p.count; ++i) {
    l.colours[i] = p.order[i];
    l.line[i] = i;
  }
  l.lines = p.count;
  return l;
}

Lines packed_lines(const Passes& p) {
  Lines l;
  l.count = p.count;
  l.colours = p.order;
  sort_colours(l.colours, p.count, [&p](Index a, Index b) { return p.begin[a] < p.begin[b]; });
  std::array<Index, kColours> line_end{};
  Index lines = 0;
  for (Index i = 0; i < p.count; ++i) {
    Index n = 0;
    while (n < lines && line_end[n] > p.begin[l.colours[i]]) ++n;
    if (n == lines) ++lines;
    l.line[i] = n;
    line_end[n] = p.end[l.colours[i]];
  }
  // Line by line, left to right in each (equals keep their order).
  std::array<Index, kColours> at{};
  for (Index i = 0; i < p.count; ++i) at[i] = i;
  sort_colours(at, p.count, [&l](Index a, Index b) { return l.line[a] < l.line[b]; });
  Lines sorted = l;
  sorted.lines = lines;
  for (Index i = 0; i < p.count; ++i) {
    sorted.colours[i] = l.colours[at[i]];
    sorted.line[i] = l.line[at[i]];
  }
  return sorted;
}

// The bytes of the lines' structure alone: each line's $, each colour change, each lead
// or gap.
Index structure_bytes(const Lines& l, const Passes& p, Index current, Index repeat) {
  Index bytes = 0, line = kColours, at = 0;
  for (Index i = 0; i < l.count; ++i) {
    const Index c = l.colours[i];
    if (l.line[i] != line) {
      ++bytes;
      line = l.line[i];
      at = 0;
    }
    if (c != current) bytes += 2;
    current = c;
    if (p.begin[c] > at) bytes += run_bytes((p.begin[c] - at) * repeat);
    at = p.end[c];
  }
  return bytes;
}

Lines shared_lines(const Passes& p, Index current, Index repeat) {
  const Lines separate = separate_lines(p);
  if (p.count < 2) return separate;
  const Lines packed = packed_lines(p);
  return packed.lines < separate.lines && structure_bytes(packed, p, current, repeat) <
                                              structure_bytes(separate, p, current, repeat)
             ? packed
             : separate;
}

// One colour's pass over its columns, from `at` (where the line stands) on.
template <typename Sink>
void later_pass(const Band& band, const FirstPass& first, Index c, Index b, Index e, Index at,
                Index repeat, Sink& to) {
  if (b > at) to.put_run((b - at) * repeat, '?');  // nothing to paint up to its first
  if (first.only != kNoColour) {  // nothing of it painted in the first pass: its masks whole
    put_masks(band.mask(c), b, e, repeat, to);
    return;
  }
  for (Index x = b; x < e;) {  // what is left is the same along columns alike
    const std::uint8_t v = left(band, first, c, x);
    Index run = std::min(band.next_cut(x), e) - x;
    while (x + run < e && left(band, first, c, x + run) == v)
      run = std::min(band.next_cut(x + run), e) - x;
    to.put_run(run * repeat, sixel_char(v));
    x += run;
  }
}

// A band painted: the first pass, then the passes of the colours with pixels left, in
// lines. Every pixel ends in its exact colour. Returns the colour selected at its end.
template <typename Sink>
Index paint_band(const Band& band, const FirstPass& first, Index repeat, Index current, Sink& to) {
  Selection<Sink> s{current, to};
  first_pass(band, first, repeat, s);
  const Passes passes = pass_order(band, first);
  const Lines lines = shared_lines(passes, s.current, repeat);
  Index line = kColours, at = 0;
  for (Index i = 0; i < lines.count; ++i) {
    if (lines.line[i] != line) {
      to.put('$');  // back to the band's start
      line = lines.line[i];
      at = 0;
    }
    const Index c = lines.colours[i];
    s.select(c);
    later_pass(band, first, c, passes.begin[c], passes.end[c], at, repeat, to);
    at = passes.end[c];
  }
  return s.current;
}

// The way to paint a band. Its main colour as the whole first pass, unless the band is
// flat and one of two others is shorter: broad areas of one colour first, in whole
// columns; or each column's commonest colour first, its own pixels only (which pays
// where thin lines cross broad areas; and, in a band of two colours, where they take
// turns in runs across it). Each way is weighed with two bytes more when it ends in
// another colour than the band's first column starts in: the next band most likely
// starts there too.
FirstPass choose_first_pass(const Band& band, FirstColours& firsts, Index repeat, Index current) {
  const Index fill = band.main_colour();
  const FirstPass main{nullptr, true, fill};
  if (std::popcount(band.present()) < 2 || !band.flat(repeat)) return main;
  firsts.choose(band, fill, repeat);
  const Index next_start = firsts.dominant[0];
  auto weigh = [&](const FirstPass& way) {
    Counter c;
    const Index ends = paint_band(band, way, repeat, current, c);
    return c.bytes + (ends == next_start ? 0 : 2);
  };
  FirstPass best = main;
  Index shortest = weigh(main);
  auto consider = [&](const FirstPass& way) {
    const Index bytes = weigh(way);
    if (bytes < shortest) {
      shortest = bytes;
      best = way;
    }
  };
  if (std::any_of(firsts.uniform.begin(), firsts.uniform.end(),
                  [fill](Index c) { return c != fill; }))
    consider(FirstPass{&firsts.uniform, true, kNoColour});
  consider(FirstPass{&firsts.dominant, false, kNoColour});
  return best;
}

// The header: the introducer, raster attributes (aspect 1:1, the size in pixels), and
// the palette of the colours `used` (bit c for colour c): every channel fully off or
// fully on, in RGB percent, white as HLS with 100% lightness (which is white whatever the
// hue and saturation, in four bytes fewer). P2=1 (pixels not painted stay as they are)
// only when some are left unpainted: otherwise it changes nothing and is left out.
std::string header(Index width, Index height, unsigned used, bool all_painted) {
  std::string out(all_painted ? escapes::kSixelIntroducerPaintingAll : escapes::kSixelIntroducer);
  out += "\"1;1;" + std::to_string(width) + ";" + std::to_string(height);
  for (Index c = 0; c < kColours; ++c) {
    if ((used & (1U << c)) == 0) continue;
    const picture::Rgb rgb = picture::colour_rgb(static_cast<std::uint8_t>(c));
    out.append(1, '#').append(1, colour_char(c));
    if (rgb.r && rgb.g && rgb.b) {
      out.append(";1;0;100;0");
      continue;
    }
    out.append(";2;");
    out.append(rgb.r ? "100" : "0").append(1, ';');
    out.append(rgb.g ? "100" : "0").append(1, ';');
    out.append(rgb.b ? "100" : "0");
  }
  return out;
}

// Bytes handed on at a time while streaming, at a band's start: sent while the next
// bands are painted.
constexpr std::size_t kStreamPiece = 16384;

// Sixel for an image of out_width x out_height pixels whose row y comes from row(y), a
// row of out_width / repeat colour numbers, each repeated `repeat` times across.
// With a sink, what is made so far goes to it at a band's start once it reaches
// kStreamPiece, and only the rest is returned.
template <typename RowOf>
std::string sixel_from_rows(Index out_width, Index out_height, Index repeat, Index clear_top,
                            RowOf picture_row, ByteSink* sink = nullptr) {
  // `clear_top` transparent rows first: the picture lower by that many pixels.
  auto row = [&](Index y) -> const std::uint8_t* {
    return y < clear_top ? nullptr : picture_row(y - clear_top);
  };
  out_height += clear_top;
  // The header names the colours painted and says whether every pixel is: known before
  // the first band from the rows and the geometry alone, so that bands can be handed on
  // as they are made. Every pixel is painted unless rows are left clear above or the last
  // band runs past the image's last row.
  const Index width = out_width / repeat;
  constexpr unsigned kAll = (1U << kColours) - 1;
  unsigned used = 0;
  const std::uint8_t* scanned = nullptr;
  for (Index y = clear_top; y < out_height && used != kAll; ++y) {  // done once all are seen
    const std::uint8_t* r = row(y);
    if (r == scanned) continue;  // a row repeated by the scale factor
    scanned = r;
    used |= row_colours(r, width);
  }
  const bool all_painted = clear_top == 0 && out_height % kBandRows == 0;
  std::string out = header(out_width, out_height, used, all_painted);
  out.reserve(out_width * out_height / 16 + 256);
  Band band(width);
  FirstColours firsts(band.width());
  Writer writer(band_capacity(width, repeat));
  Index current = kNoColour;
  for (Index top = 0; top < out_height; top += kBandRows) {
    if (sink != nullptr && out.size() >= kStreamPiece) sink->take(out);
    band.collect(top, out_height, row);
    if (band.painted() != 0) {  // all transparent: nothing to paint
      writer.clear();
      current = paint_band(band, choose_first_pass(band, firsts, repeat, current), repeat, current,
                           writer);
      out += writer.bytes();
    }
    if (top + kBandRows < out_height) out += '-';  // next band; none after the last
  }
  out += escapes::kStringTerminator;
  return out;
}

Index to_index(int v) { return static_cast<Index>(std::max(v, 0)); }

std::string scaled_sixel(const picture::ScaledImage& image, int clear_top, ByteSink* sink) {
  const Index w = to_index(image.width);
  return sixel_from_rows(
      w, to_index(image.height), 1, to_index(clear_top),
      [&image, w](Index y) { return image.colours().data() + y * w; }, sink);
}

std::string frame_sixel(const picture::Frame& frame, int factor, int clear_top, ByteSink* sink) {
  const Index k = to_index(factor);
  return sixel_from_rows(
      to_index(frame.width) * k, to_index(frame.height) * k, k, to_index(clear_top),
      [&frame, k](Index y) { return frame.row(static_cast<int>(y / k)); }, sink);
}

class SixelWriter final : public PictureWriter {
 public:
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    return Drawing{prepare(where), sixel(frame, width, height, where, nullptr)};
  }
  bool draw_streamed(const picture::Frame& frame, int width, int height, const Placement& where,
                     ByteSink& sink) const override {
    std::string piece = prepare(where);
    sink.take(piece);
    std::string rest = sixel(frame, width, height, where, &sink);
    sink.take(rest);
    return true;
  }
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }

 private:
  static std::string prepare(const Placement& where) {
    return std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column);
  }
  // Only the eight colours: a shrunk frame takes the colour at each pixel's centre.
  static std::string sixel(const picture::Frame& frame, int width, int height,
                           const Placement& where, ByteSink* sink) {
    if (const int factor = picture::integer_factor(frame, width, height))
      return frame_sixel(frame, factor, where.offset_y, sink);
    return scaled_sixel(picture::scale_frame(frame, width, height, picture::Shrink::exact_colours),
                        where.offset_y, sink);
  }
};

}  // namespace

std::string sixel_sequence(const picture::ScaledImage& image, int clear_top) {
  return scaled_sixel(image, clear_top, nullptr);
}

std::string sixel_sequence(const picture::Frame& frame, int factor, int clear_top) {
  return frame_sixel(frame, factor, clear_top, nullptr);
}

std::unique_ptr<PictureWriter> make_sixel_writer() { return std::make_unique<SixelWriter>(); }

}  // namespace protocols
