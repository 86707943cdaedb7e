// The DOS services on this host.
#include "machine/dos.h"

#include <string>
#include <unordered_map>

#include "machine/machine.h"

namespace machine {
namespace {
// DOS keeps one search going at a time, for the whole system.
dos::DirectorySearch directory_search;
// The names matches were found under, by the address of the argument string.
std::unordered_map<const char*, std::string> found_matches;
}  // namespace

std::optional<Stream> open_stream(const char* name) {
  const auto match = found_matches.find(name);
  std::optional<Stream> stream =
      Stream::open(match != found_matches.end() ? std::string_view(match->second) : name);
  // The machine's screen names what it shows after the file it came from.
  if (stream) current().set_caption(std::string(name));
  return stream;
}

std::optional<std::size_t> read_stream(Stream& stream, std::span<std::uint8_t> bytes) {
  return stream.read(bytes);
}

void close_stream(Stream& stream) { stream.close(); }

void remember_match(const char* argument, std::string found_as) {
  found_matches[argument] = std::move(found_as);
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
