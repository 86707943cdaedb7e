// The directory search over this host's directories.
#include "dos/search.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/ascii.h"
#include "dos/files.h"
#include "posix/directory.h"

namespace dos {
namespace {

// Turns a DOS wildcard pattern into records a caller fetches one at a time. The first call lists
// the directory and keeps the entries whose names fit 8.3 form, match the pattern and suit the
// attributes; later calls step through that stored list. Names are compared as eleven-byte,
// blank-padded, upper-case fields. Each record goes into the current transfer area, which must
// still be the one the search began with.
constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";

bool valid_part(std::string_view part, std::size_t max) {
  if (part.empty() || part.size() > max) return false;
  for (const char byte : part) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as below 0x20 where char is signed.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == ' ' || c == '.' ||
        kForbidden.find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

void fill_part(std::string_view part, char* out, std::size_t width) {
  std::size_t i = 0;
  for (char c : part) {
    if (i == width) break;
    if (c == '*') {
      while (i < width) out[i++] = '?';
      break;
    }
    out[i++] = ascii_upper(c);
  }
  while (i < width) out[i++] = ' ';
}

}  // namespace

// Splits at the first dot: "a.b.c" fails because its extension "b.c" holds a dot, and "card."
// because its extension is empty.
bool valid_dos_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return valid_part(name, 8);
  return valid_part(name.substr(0, dot), 8) && valid_part(name.substr(dot + 1), 3);
}

// "card.pic" becomes "CARD    PIC". "." and ".." both become eleven blanks.
std::array<char, 11> fcb_form(std::string_view name) {
  std::array<char, 11> out{};
  const std::size_t dot = name.find('.');
  fill_part(name.substr(0, dot), out.data(), 8);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  ext = ext.substr(0, ext.find('.'));
  fill_part(ext, out.data() + 8, 3);
  return out;
}

// A '?' matches padding too, so "A?.PIC" finds "a.pic"; "*" alone leaves the extension blank and
// finds only names without one.
bool dos_name_matches(std::string_view pattern_name, std::string_view name) {
  const std::array<char, 11> p = fcb_form(pattern_name);
  const std::array<char, 11> n = fcb_form(name);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

std::vector<FoundEntry> search_directory(std::string_view pattern, std::uint8_t attributes) {
  const std::size_t cut = pattern.find_last_of("/\\:");
  // The separator stays on, so "\*.pic" still names the root.
  const std::string_view directory =
      cut == std::string_view::npos ? "" : pattern.substr(0, cut + 1);
  const std::string_view name_part =
      cut == std::string_view::npos ? pattern : pattern.substr(cut + 1);
  if (directory.find(':') != std::string_view::npos) return {};  // drive letters: none here

  std::string host_dir = ".";
  if (!directory.empty()) {
    std::optional<std::string> resolved = resolve_dos_name(directory);
    if (!resolved) return {};
    host_dir = *resolved;
  }
  const std::optional<std::vector<std::string>> names = posix::list_directory(host_dir);
  if (!names) return {};
  struct stat dir_st {};
  struct stat root_st {};
  const bool is_root = ::stat(host_dir.c_str(), &dir_st) == 0 && ::stat("/", &root_st) == 0 &&
                       dir_st.st_dev == root_st.st_dev && dir_st.st_ino == root_st.st_ino;

  std::vector<FoundEntry> found;
  for (const std::string& name : *names) {
    const bool dot_entry = name == "." || name == "..";
    // The root shows no dot entries; elsewhere they bypass the 8.3 check, which would refuse them.
    if (dot_entry ? is_root : !valid_dos_name(name)) continue;
    struct stat st {};
    std::string full = host_dir;
    full += '/';
    full += name;
    // Follows links: one to a folder counts as a folder, a dangling one is skipped.
    if (::stat(full.c_str(), &st) != 0) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir && !(attributes & kAttributeDirectory)) continue;
    if (!dos_name_matches(name_part, name)) continue;
    FoundEntry f;
    f.name = name;
    f.attributes = is_dir ? kAttributeDirectory : 0;
    if (!(st.st_mode & S_IWUSR)) f.attributes |= kAttributeReadOnly;
    // Sizes past 32 bits are capped at 0xFFFFFFFF, not wrapped.
    f.size = is_dir ? 0 : static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
    found.push_back(std::move(f));
  }
  return found;
}

bool DirectorySearch::deliver() {
  // A search goes on only into the transfer area it was started with.
  if (searched_into_ == nullptr || searched_into_ != transfer_area_) return false;
  if (next_ >= entries_.size()) return false;
  const FoundEntry& e = entries_[next_++];
  SearchRecord& r = *searched_into_;
  r.bytes[SearchRecord::kAttributeOffset] = e.attributes;
  // Low byte first: 0x1234 is stored as 34 12 00 00.
  for (std::size_t i = 0; i < 4; ++i)
    r.bytes[SearchRecord::kSizeOffset + i] = static_cast<std::uint8_t>(e.size >> (8 * i));
  // Clears what a longer earlier name left behind.
  std::fill(r.bytes.begin() + SearchRecord::kNameOffset, r.bytes.end(), 0);
  std::memcpy(r.bytes.data() + SearchRecord::kNameOffset, e.name.data(),
              std::min<std::size_t>(e.name.size(), 12));
  return true;
}

// Files created or removed afterwards don't change the stored list.
bool DirectorySearch::find_first(std::string_view pattern, std::uint8_t attributes) {
  searched_into_ = transfer_area_;
  entries_ = search_directory(pattern, attributes);
  next_ = 0;
  return deliver();
}

bool DirectorySearch::find_next() { return deliver(); }

}  // namespace dos
