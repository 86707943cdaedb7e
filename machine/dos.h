// The DOS services the program uses: open for reading, read and close behind a byte
// stream; set disk transfer area, find first and find next; string output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dos/ascii.h"
#include "dos/files.h"
#include "dos/search.h"

namespace machine {

// An open file, read sequentially through its own buffer.
using Stream = dos::FileStream;
using SearchRecord = dos::SearchRecord;
using dos::ascii_lower;

// Opens a name for reading as a plain byte stream; nullopt when it cannot be opened.
// `name` must stay valid for the run (the argument table's strings do).
[[nodiscard]] std::optional<Stream> open_stream(const char* name);
// The directory search found the argument `argument` as `found_as`. Returns the argument
// string to put in the table, owned here for the run: opening it opens the file found,
// whose name may differ in case (two arguments alike in text stay apart).
[[nodiscard]] const char* remember_match(std::string argument, std::string found_as);
// Reads up to bytes.size() bytes: how many came (0 at the end), nullopt on a read error.
[[nodiscard]] std::optional<std::size_t> read_stream(Stream& stream, std::span<std::uint8_t> bytes);
// Closes the stream and releases its buffer.
void close_stream(Stream& stream);

// Function 1Ah.
void set_transfer_area(SearchRecord* record);
// Functions 4Eh (attributes in CX) and 4Fh: false when there is no (further) match.
[[nodiscard]] bool find_first(std::string_view pattern, std::uint8_t attributes);
[[nodiscard]] bool find_next();

// Function 09h: the text up to its '$'.
void string_output(std::string_view dollar_terminated);

}  // namespace machine
