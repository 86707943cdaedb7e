// The DOS services on this host.
#include "machine/dos.h"

#include <deque>
#include <string>
#include <unordered_map>

#include "machine/machine.h"

namespace machine {
namespace {
// DOS keeps one search going at a time, for the whole system.
dos::DirectorySearch directory_search;
// The arguments that are matches, owned here for the whole run, and the names they were
// found under, by the address of the argument string (which is the table's).
struct Match {
  std::string argument, found_as;
};
std::deque<Match> matches;  // a deque: its strings never move
std::unordered_map<const char*, const std::string*> found_matches;
}  // namespace

std::optional<Stream> open_stream(const char* name) {
  const auto match = found_matches.find(name);
  std::optional<Stream> stream =
      Stream::open(match != found_matches.end() ? std::string_view(*match->second) : name);
  // The machine's screen names what it shows after the file it came from.
  if (stream) current().set_caption(std::string(name));
  return stream;
}

std::optional<std::size_t> read_stream(Stream& stream, std::span<std::uint8_t> bytes) {
  return stream.read(bytes);
}

void close_stream(Stream& stream) { stream.close(); }

const char* remember_match(std::string argument, std::string found_as) {
  const Match& m = matches.emplace_back(Match{std::move(argument), std::move(found_as)});
  found_matches[m.argument.c_str()] = &m.found_as;
  return m.argument.c_str();
}

void set_transfer_area(SearchRecord* record) { directory_search.set_transfer_area(record); }

bool find_first(std::string_view pattern, std::uint8_t attributes) {
  return directory_search.find_first(pattern, attributes);
}

bool find_next() { return directory_search.find_next(); }

void string_output(std::string_view dollar_terminated) {
  current().string_output(dollar_terminated);
}

}  // namespace machine
