// The formats the converter writes, known by a suffix: of an output's name, of the names
// -d makes, or given to --to. One table for all three, so that a name never gets bytes
// that are not its format: a suffix the table has not is refused, never written as a raw
// picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace convert {

enum class OutputFormat {
  picture,  // the raw picture's 92,160 bytes
  png,      // the project's own exact indexed PNG
  library,  // another image format, written by the image library
};

struct WrittenFormat {
  OutputFormat format = OutputFormat::picture;
  // For the library: the suffix it is asked for, with the saver's options (".webp[lossless]").
  std::string library_suffix;
};

// The suffix of a file's name: after the last dot of its last component, lower case, without
// the dot; empty when it has none (a leading dot, as in ".hidden", starts no suffix).
[[nodiscard]] std::string suffix_of(std::string_view name);

// A suffix as --to takes it ("PNG", ".webp"): lower case, without a leading dot.
[[nodiscard]] std::string suffix_given(std::string_view given);

// What a name with this suffix (as suffix_of gives it; empty: none, a raw picture) gets, or
// nothing when the converter writes no such format.
[[nodiscard]] std::optional<WrittenFormat> written_format(std::string_view suffix);

// Why a suffix the converter does not write is refused, with the ones it writes: the text
// after "zirn-convert: NAME: " (or "--to SUFFIX: ").
[[nodiscard]] std::string not_written();

}  // namespace convert
