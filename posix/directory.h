// An open directory stream, closed when it goes out of scope, and the names it lists.
#pragma once

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace posix {

struct DirectoryCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirectoryCloser>;

// Every name in the directory ("." and ".." included), in the order the system lists
// them; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

}  // namespace posix
