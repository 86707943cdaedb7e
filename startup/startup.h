// Start-up: the memory check, the command tail split into the argument table with its
// wildcard words expanded, the call of the viewer and the end of the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace startup {

// The program segment prefix as this host gives it: the command tail (the arguments
// after the program name joined by single spaces) and the segment just above the memory
// granted to the process.
struct ProgramSegmentPrefix {
  std::uint16_t memory_top = 0;
  std::string command_tail;
  // The arguments after "--", each a name whole: neither split nor expanded (a desktop's
  // "Open With" hands over names with spaces, and names a shell has expanded already).
  std::vector<std::string> literal_names{};
};

// The argument that ends the command tail: every argument after it is a name as it is.
inline constexpr std::string_view kLiteralNamesFollow = "--";

// The data segment's layout, in bytes from its base.
inline constexpr std::uint16_t INITIALISED_DATA_BYTES = 370;
inline constexpr std::uint16_t ZEROED_DATA_BYTES = 238;
inline constexpr std::uint16_t MAX_DATA_PARAGRAPHS = 4095;

// The memory check: true when the granted memory holds the data and the initial stack.
bool memory_check(std::uint16_t memory_top, std::uint16_t data_segment);

// The argument table: entry 0 is "*", then the arguments in order.
using ArgumentTable = std::vector<std::string>;

// Splits the tail at spaces and expands each word with '*' or '?'.
ArgumentTable argument_names(std::string_view text);

// A pattern's match: its name in the table (lower-cased, with the pattern's directory
// part) and the name it was found under (the directory part as typed, the entry's own).
struct Match {
  std::string name;
  std::string found_as;
};

// The table, and for each entry the name a match was found under (empty for entry 0 and
// for plain words, which are opened as they are).
struct Arguments {
  ArgumentTable names;
  std::vector<std::string> found_as;
};
Arguments build_argument_table(std::string_view text);
// The names that match pattern, lower-cased with the pattern's directory part, sorted by
// unsigned bytes, each with the name it was found under. Names beginning with '.' are
// left out.
std::vector<Match> expand_matches(std::string_view pattern);

// The Shell sort of the expansion: unsigned byte order, equal strings never swapped.
void sort_names(std::vector<std::string>& names);

// What a command line asks of zirn before any picture: its help or its version, as GNU
// programs answer them, or the pictures themselves.
enum class Request { view, help, version };
// The first of --help and --version among the arguments before "--" asks for it;
// anything else is a name (a picture called --help opens as ./--help or after "--").
[[nodiscard]] Request requested(int argc, const char* const* argv);
// The texts for --help and --version, for standard output.
[[nodiscard]] std::string_view help_text();
[[nodiscard]] std::string version_text();

// Runs the program from a prefix: memory check, argument table, viewer, end.
[[noreturn]] void start(const ProgramSegmentPrefix& psp, std::uint16_t data_segment);

// The process entry on this host.
[[noreturn]] void process_entry(int argc, char** argv);

}  // namespace startup
