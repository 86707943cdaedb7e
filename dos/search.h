// The DOS directory search on this host (find first / find next into a disk transfer
// area). Only entries whose names are valid 8.3 names are seen, as on the original
// system; names are matched the DOS way, through the fixed 8 + 3 form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// The 43-byte disk transfer area a search fills.
struct SearchRecord {
  static constexpr std::size_t kAttributeOffset = 21;
  static constexpr std::size_t kSizeOffset = 26;
  static constexpr std::size_t kNameOffset = 30;  // NUL-terminated, at most 12 characters
  std::array<std::uint8_t, 43> bytes{};
};

inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeDirectory = 0x10;

// Whether a name could exist on the original system: 1-8 characters, optionally a dot
// and 1-3 more, no second dot, none of the characters DOS forbids.
[[nodiscard]] bool valid_dos_name(std::string_view name);

// The pattern's name and extension in the fixed 11-character form: a '*' fills the rest of
// its part with '?', short parts are padded with spaces, letters are upper-cased.
[[nodiscard]] std::array<char, 11> fcb_form(std::string_view name);

// Whether an 8.3 name matches a pattern's last component ('?' matches any character or
// the padding; case does not matter).
[[nodiscard]] bool dos_name_matches(std::string_view pattern_name, std::string_view name);

// The names of the pattern's directory that match it, as stored (any order).
// Directories are included when attributes has the directory bit.
struct FoundEntry {
  std::string name;
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
};
[[nodiscard]] std::vector<FoundEntry> search_directory(std::string_view pattern,
                                                       std::uint8_t attributes);

// DOS functions 1Ah, 4Eh and 4Fh: one search at a time, into the current transfer area.
class DirectorySearch {
 public:
  void set_transfer_area(SearchRecord* record) { transfer_area_ = record; }
  // Fill the transfer area with the first (next) match; false when there is none.
  [[nodiscard]] bool find_first(std::string_view pattern, std::uint8_t attributes);
  [[nodiscard]] bool find_next();

 private:
  bool deliver();

  SearchRecord* transfer_area_ = nullptr;
  SearchRecord* searched_into_ = nullptr;
  std::vector<FoundEntry> entries_;
  std::size_t next_ = 0;
};

}  // namespace dos
