// The picture as kitty graphics: its PNG sent in chunks of base64 at the cursor, and every
// image deleted when it goes.
#include "protocols/kitty.h"

#include <algorithm>
#include <optional>

#include "picture/base64.h"
#include "picture/png.h"
#include "protocols/escapes.h"

namespace protocols {
namespace {

constexpr std::size_t kKittyChunk = 4096;  // base64 bytes per chunk, the protocol's maximum
// The PNG bytes a chunk carries: 4096 characters of base64 hold exactly 3072 bytes, so
// each chunk's characters are the base64 of its own slice of the PNG.
constexpr std::size_t kPngPerChunk = kKittyChunk / 4 * 3;
// Chunks handed on at a time while streaming: 16 KiB, sent while the next are made.
constexpr std::size_t kChunksPerPiece = 4;

// Appends one chunk of the PNG's sequence: its slice of the PNG, whether it is the
// first and whether it is the last.
void append_chunk(std::string& out, std::string_view slice, bool first, bool last) {
  out += escapes::kKittyIntroducer;
  if (first) out += escapes::kKittyFirstChunkKeys;
  out += last ? escapes::kKittyLastChunk : escapes::kKittyMoreChunks;
  picture::base64_append(out, slice);
  out += escapes::kStringTerminator;
}

// Appends chunk `index` of the PNG's sequence; false after the last.
bool append_chunk(std::string& out, std::string_view png, std::size_t index) {
  const std::size_t at = index * kPngPerChunk;
  if (index > 0 && at >= png.size()) return false;
  const std::size_t n = std::min(kPngPerChunk, png.size() - std::min(at, png.size()));
  append_chunk(out, png.substr(std::min(at, png.size()), n), index == 0, at + n >= png.size());
  return true;
}

// The PNG bytes that let the first chunk go before it is full.
constexpr std::size_t kEarlyChunk = 1024;

// Cuts a PNG handed on in pieces into kitty's chunks: a chunk goes as soon as a byte
// after it is known (the last says it is), up to kChunksPerPiece to a piece. Every chunk
// is whole (kPngPerChunk bytes) but the last, and the first, which goes as soon as
// kEarlyChunk bytes are there, as many as are, in threes: the first strip of a picture
// often deflates to less than a chunk, and the terminal then has its first bytes after
// that strip's deflate, not the next one's.
class Chunker {
 public:
  explicit Chunker(ByteSink& sink) : sink_(sink) {}
  void add(std::string_view png) {
    pending_ += png;
    std::size_t at = 0;
    for (std::size_t k = 0; pending_.size() - at > kPngPerChunk; at += kPngPerChunk) {
      append_chunk(piece_, std::string_view(pending_).substr(at, kPngPerChunk), first_, false);
      first_ = false;
      if (++k == kChunksPerPiece) {
        sink_.take(piece_);
        k = 0;
      }
    }
    if (first_ && pending_.size() > kEarlyChunk) {
      // One byte at least stays back: only the last chunk may say it is the last.
      const std::size_t early = (pending_.size() - 1) / 3 * 3;
      append_chunk(piece_, std::string_view(pending_).substr(0, early), true, false);
      first_ = false;
      at = early;
    }
    pending_.erase(0, at);
    if (!piece_.empty()) sink_.take(piece_);
  }
  void finish() {
    append_chunk(piece_, pending_, first_, true);
    sink_.take(piece_);
  }

 private:
  ByteSink& sink_;
  std::string pending_;  // PNG bytes not yet in a chunk
  std::string piece_;
  bool first_ = true;
};

class KittyWriter final : public PictureWriter {
 public:
  explicit KittyWriter(picture::RowDeflater* deflater) : deflater_(deflater) {}
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    // Never an empty payload: without a PNG this way cannot draw.
    if (deflater_ != nullptr) {
      // The chunks the streamed way sends, the same bytes.
      class Collect final : public ByteSink {
       public:
        void take(std::string& piece) override {
          out += piece;
          piece.clear();
        }
        std::string out;
      } collected;
      Chunker chunks(collected);
      if (!picture::encode_png_streamed(
              frame, width, height, *deflater_,
              [&chunks](std::string_view bytes) { chunks.add(bytes); }, rows_))
        return std::nullopt;
      chunks.finish();
      return Drawing{prepare(where), std::move(collected.out)};
    }
    const picture::Png png =
        picture::encode_png_sized(frame, width, height, {.level = picture::kTerminalLevel});
    if (!png) return std::nullopt;
    return Drawing{prepare(where), kitty_sequence(*png)};
  }
  bool draw_streamed(const picture::Frame& frame, int width, int height, const Placement& where,
                     ByteSink& sink) const override {
    if (deflater_ != nullptr) return draw_deflated(frame, width, height, where, sink);
    const picture::Png png =
        picture::encode_png_sized(frame, width, height, {.level = picture::kTerminalLevel});
    if (!png) return false;
    std::string piece = prepare(where);
    sink.take(piece);
    std::size_t index = 0;
    for (bool more = true; more;) {
      for (std::size_t k = 0; k < kChunksPerPiece && more; ++k)
        more = append_chunk(piece, *png, index++);
      if (!piece.empty()) sink.take(piece);
    }
    return true;
  }
  std::string erase() const override { return std::string(escapes::kKittyDeleteAll); }
  // The chunk cut off closed, then a last chunk with nothing in it: kitty ends the
  // transmission it was taking (a PNG cut short, refused, with no reply: the quiet key
  // must be in each chunk) rather than wait for chunks that never come.
  std::string close_cut_short() const override {
    return std::string(escapes::kStringTerminator) + std::string(escapes::kKittyCutShortEnd);
  }

 private:
  std::string prepare(const Placement& where) const {
    return erase() + escapes::cursor_position(where.row, where.column);
  }
  // The PNG's chunks sent while the deflater still makes the rest. Should the deflater
  // fail midway (short of memory), the sequence is closed on a PNG the terminal
  // refuses, and the next way draws over it.
  bool draw_deflated(const picture::Frame& frame, int width, int height, const Placement& where,
                     ByteSink& sink) const {
    if (width <= 0 || height <= 0 || frame.width <= 0 || frame.height <= 0) return false;
    std::string piece = prepare(where);
    sink.take(piece);
    Chunker chunks(sink);
    const bool made = picture::encode_png_streamed(
                          frame, width, height, *deflater_,
                          [&chunks](std::string_view bytes) { chunks.add(bytes); }, rows_)
                          .ok();
    chunks.finish();
    return made;
  }

  picture::RowDeflater* deflater_;  // none: libdeflate, the whole PNG at once
  // The rows' memory for the deflater, kept for the next picture. The writer draws one
  // picture at a time, as its deflater does.
  mutable picture::RowMemory rows_;
};

}  // namespace

std::string kitty_sequence(std::string_view png) {
  std::string out;
  for (std::size_t index = 0; append_chunk(out, png, index); ++index) {
  }
  return out;
}

std::unique_ptr<PictureWriter> make_kitty_writer(picture::RowDeflater* deflater) {
  return std::make_unique<KittyWriter>(deflater);
}

}  // namespace protocols
