// Whether a drawing's markup was cut short: read as far as the end of its root element,
// it tells a document that ends early (truncated) from one that is whole but does not
// draw (damaged), which the reads cannot, as the SVG loader reads every byte it is given
// before it parses any. A compressed drawing (SVGZ) is followed as it inflates, and its
// gzip stream says too whether the file ends early.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace images {

// XML's structure, fed a piece at a time: comments, CDATA sections, processing
// instructions, declarations (their internal subset in brackets), start tags with their
// quoted values, empty-element tags and end tags, enough to follow the elements named as
// the root is. Other elements are not followed: a complete document that leaves one of
// them open (a mismatched tag) still ends with its root's end tag.
class RootEnd {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  // Whether the bytes so far open a root element and close it: the document's end is in
  // them (what follows it, if anything, is no part of it).
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  enum class In { text, lt, bang, comment, cdata, declaration, instruction, start_tag, end_tag };
  void step(char c);
  // Whether the last bytes of the construct being read, `c` the newest, are `end`.
  bool ends_with(char c, std::string_view end);
  // A byte of a tag's name, or its end (false): the name is then whole in name_.
  bool in_name(char c);
  void start_tag_ends(bool empty);
  void end_tag_ends();
  In in_ = In::text;
  std::string recent_;   // in a comment, CDATA or instruction: its last bytes, at most 3
  std::string bang_;     // after "<!": what came, until it says which construct this is
  std::string name_;     // in a tag: its name so far (its first kMostName + 1 bytes)
  bool naming_ = false;  // in a tag: still in its name
  char quote_ = 0;       // in a tag or declaration: the quote a value is in, or 0
  char last_ = 0;        // in a start tag: the last byte outside quotes
  int brackets_ = 0;     // in a declaration: the internal subset's open brackets
  std::string root_;     // the first element's name, once it is known
  bool rooted_ = false;
  long open_ = 0;  // elements of the root's name open
  bool closed_ = false;
};

// A compressed drawing (SVGZ, one gzip stream), fed a piece at a time as it is stored:
// inflated a piece at a time (what it inflates to is never held whole), its markup
// followed as RootEnd follows it, and its stream followed to its end.
class GzipRootEnd {
 public:
  GzipRootEnd();
  ~GzipRootEnd();
  GzipRootEnd(const GzipRootEnd&) = delete;
  GzipRootEnd& operator=(const GzipRootEnd&) = delete;
  void feed(std::span<const std::uint8_t> bytes);
  // Whether the stream has ended, its data and its check right.
  [[nodiscard]] bool whole() const { return state_ == State::whole; }
  // Whether the stream is wrong: data that does not inflate, a check that does not match.
  [[nodiscard]] bool wrong() const { return state_ == State::wrong; }
  // Whether the markup inflated so far opens and closes its root element.
  [[nodiscard]] bool closed() const { return markup_.closed(); }

 private:
  enum class State { going, whole, wrong };
  struct Stream;  // zlib's, which stays where it is made
  std::unique_ptr<Stream> stream_;
  RootEnd markup_;
  State state_ = State::going;
};

}  // namespace images
