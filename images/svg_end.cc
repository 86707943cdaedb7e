// A byte at a time; the constructs' ends are found by their last bytes, so that a piece
// may end anywhere, even within one.
#include "images/svg_end.h"

#include <zlib.h>

#include <array>

namespace images {

void RootEnd::feed(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    if (closed_) return;
    step(static_cast<char>(b));
  }
}

bool RootEnd::ends_with(char c, std::string_view end) {
  recent_ += c;
  if (recent_.size() > 3) recent_.erase(0, recent_.size() - 3);
  return std::string_view(recent_).ends_with(end);
}

namespace {

// Longer names are told apart by their first bytes only; a root name is short.
constexpr std::size_t kMostName = 256;

bool ends_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>';
}

}  // namespace

bool RootEnd::in_name(char c) {
  if (!naming_) return false;
  if (ends_name(c)) {
    naming_ = false;
    return false;
  }
  if (name_.size() <= kMostName) name_ += c;
  return true;
}

void RootEnd::start_tag_ends(bool empty) {
  in_ = In::text;
  if (!rooted_) {
    root_ = name_;
    rooted_ = true;
  }
  if (name_ != root_) return;
  // An empty-element tag opens nothing; as the root, it is the whole document.
  if (!empty)
    ++open_;
  else if (open_ == 0)
    closed_ = true;
}

void RootEnd::end_tag_ends() {
  in_ = In::text;
  if (rooted_ && name_ == root_ && open_ > 0 && --open_ == 0) closed_ = true;
}

void RootEnd::step(char c) {
  switch (in_) {
    case In::text:
      if (c == '<') in_ = In::lt;
      return;
    case In::lt:
      recent_.clear();
      name_.clear();
      quote_ = 0;
      if (c == '!') {
        in_ = In::bang;
        bang_.clear();
      } else if (c == '?') {
        in_ = In::instruction;
      } else if (c == '/') {
        in_ = In::end_tag;
        naming_ = true;
      } else {
        in_ = In::start_tag;
        naming_ = true;
        last_ = 0;
        step(c);
      }
      return;
    case In::bang: {
      bang_ += c;
      constexpr std::string_view comment = "--", cdata = "[CDATA[";
      if (bang_ == comment) {
        in_ = In::comment;
      } else if (bang_ == cdata) {
        in_ = In::cdata;
      } else if (!comment.starts_with(bang_) && !cdata.starts_with(bang_)) {
        // A declaration (DOCTYPE, or one of its subset's): what came is its start.
        in_ = In::declaration;
        brackets_ = 0;
        const std::string start = std::move(bang_);
        for (const char s : start) step(s);
      }
      return;
    }
    case In::comment:
      if (ends_with(c, "-->")) in_ = In::text;
      return;
    case In::cdata:
      if (ends_with(c, "]]>")) in_ = In::text;
      return;
    case In::instruction:
      if (ends_with(c, "?>")) in_ = In::text;
      return;
    case In::declaration:
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '[') {
        ++brackets_;
      } else if (c == ']') {
        --brackets_;
      } else if (c == '>' && brackets_ <= 0) {
        in_ = In::text;
      }
      return;
    case In::start_tag:
      if (in_name(c)) return;
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
        last_ = c;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '>') {
        start_tag_ends(last_ == '/');
      } else {
        last_ = c;
      }
      return;
    case In::end_tag:
      if (in_name(c)) return;
      if (c == '>') end_tag_ends();
      return;
  }
}

struct GzipRootEnd::Stream {
  z_stream z{};
  bool ready = false;
  Stream() { ready = ::inflateInit2(&z, 16 + MAX_WBITS) == Z_OK; }  // gzip's wrapper only
  ~Stream() {
    if (ready) ::inflateEnd(&z);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

GzipRootEnd::GzipRootEnd() : stream_(std::make_unique<Stream>()) {
  if (!stream_->ready) state_ = State::wrong;
}

GzipRootEnd::~GzipRootEnd() = default;

void GzipRootEnd::feed(std::span<const std::uint8_t> bytes) {
  if (state_ != State::going) return;  // what follows a stream's end is no part of it
  z_stream& z = stream_->z;
  z.next_in = const_cast<Bytef*>(bytes.data());  // zlib's input is not const, nor written
  z.avail_in = static_cast<uInt>(bytes.size());
  std::array<std::uint8_t, 16 * 1024> out{};
  // Until this piece is used up and nothing more waits to come out of it.
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = ::inflate(&z, Z_NO_FLUSH);
    markup_.feed(std::span<const std::uint8_t>(out.data(), out.size() - z.avail_out));
    if (status == Z_STREAM_END) {
      state_ = State::whole;
      return;
    }
    // Z_BUF_ERROR: nothing could be done, for want of input; wanted, and not wrong.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      state_ = State::wrong;
      return;
    }
  } while (z.avail_in > 0 || z.avail_out == 0);
}

}  // namespace images
