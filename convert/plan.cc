// Planning: every input opened and identified first, then every output resolved (through
// symbolic links, by device and inode where it exists, by its folder's otherwise) and
// checked against the inputs and the outputs before it, and an existing one for whether
// it may be replaced.
#include "convert/plan.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <tuple>

#include "convert/output_file.h"
#include "imaging/fit.h"

namespace convert {
namespace {

Failure system_failure(int error) { return Failure{Problem::system, std::strerror(error)}; }

std::string base_name(const std::string& path) {
  std::string s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The destination with the format its suffix names (output_format.h); refused when the
// converter writes no such format (the command line refuses those first).
Result<Destination> formatted(const std::string& suffix, Destination d) {
  const std::optional<WrittenFormat> written = written_format(suffix);
  if (!written) return Failure{Problem::refused, not_written()};
  d.format = written->format;
  d.library_suffix = written->library_suffix;
  return d;
}

// Who an output is: the file it would replace, or, for a new file, its folder and name.
struct OutputKey {
  std::optional<FileIdentity> file;
  FileIdentity folder;
  std::string name;
  friend bool operator<(const OutputKey& a, const OutputKey& b) {
    auto tie = [](const OutputKey& k) {
      return std::tuple(k.file.has_value(), k.file ? k.file->device : 0, k.file ? k.file->inode : 0,
                        k.folder.device, k.folder.inode, k.name);
    };
    return tie(a) < tie(b);
  }
};

struct Resolved {
  std::string path;  // symbolic links followed
  OutputKey key;
  struct stat existing {};  // the file it replaces, when key.file
};

// Where the symbolic link `path` points, as a name from here.
Result<std::string> link_target(const std::string& path) {
  std::array<char, PATH_MAX> target{};
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (n < 0) return system_failure(errno);
  const std::string to(target.data(), static_cast<std::size_t>(n));
  if (to.starts_with('/')) return to;
  return folder_of(path) + "/" + to;
}

// Whether the runner may follow the symbolic link `path` (its own status `link`) by the
// rule the kernel's protected_symlinks applies, whether or not this system turns it on:
// in a folder that is sticky and writable by all (/tmp), only the runner's own links and
// the folder owner's are followed. Anyone may put a link in such a folder under a name
// zirn is about to write; followed, it would make the runner write over a file of its
// own that the link's maker chose.
Status may_follow(const std::string& path, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return Done{};
  struct stat folder {};
  if (::stat(folder_of(path).c_str(), &folder) != 0) return system_failure(errno);
  constexpr mode_t shared = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & shared) != shared || folder.st_uid == link.st_uid) return Done{};
  return Failure{Problem::refused,
                 "a symbolic link of another user's in a shared folder; not followed"};
}

// The file an output name stands for, through any symbolic links (the file a link
// points to is the one replaced, in its own folder, and the link stays). `guarded`: the
// name is zirn's own (-d), not one the user gave, and each link on the way must be one
// the kernel's rule would follow (may_follow).
Result<Resolved> resolve_output(const std::string& name, bool guarded) {
  struct stat info {};
  if (guarded) {
    std::string at = name;
    for (int hops = 0; ::lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode); ++hops) {
      if (hops >= 40) return system_failure(ELOOP);
      ZIRN_TRY(may_follow(at, info));
      at = ZIRN_TRY(link_target(at));
    }
  }
  if (::stat(name.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return system_failure(EISDIR);
    if (!S_ISREG(info.st_mode)) return Failure{Problem::not_regular, ""};
    // Its real name, where the new file is made beside it.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr),
                                                           &std::free);
    if (!real) return system_failure(errno);
    Resolved r{real.get(), {}, info};
    r.key.file = FileIdentity{info.st_dev, info.st_ino};
    return r;
  }
  if (errno != ENOENT) return system_failure(errno);
  // A new file, perhaps behind links that point to nothing yet: the name at their end.
  std::string path = name;
  for (int hops = 0; ::lstat(path.c_str(), &info) == 0; ++hops) {
    if (!S_ISLNK(info.st_mode) || hops >= 40) return system_failure(ELOOP);
    path = ZIRN_TRY(link_target(path));
  }
  if (path.empty() || path.back() == '/') return system_failure(EISDIR);
  struct stat folder {};
  if (::stat(folder_of(path).c_str(), &folder) != 0) return system_failure(errno);
  if (!S_ISDIR(folder.st_mode)) return system_failure(ENOTDIR);
  Resolved r{path, {}, {}};
  r.key.folder = FileIdentity{folder.st_dev, folder.st_ino};
  r.key.name = base_name(path);
  return r;
}

// FOLDER/BASE without its last extension, plus "." and the suffix.
std::string output_in_folder(const std::string& folder, const std::string& input,
                             const std::string& suffix) {
  std::string stem = base_name(input);
  // The last extension goes; a leading dot (a hidden name) is not one.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
    stem.resize(dot);
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + stem + "." + suffix;
}

// Standard output's file, when it is a regular file.
std::optional<FileIdentity> standard_output_file() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

struct Opened {
  std::string name;
  Result<Identified> what = Failure{};
  std::optional<FileIdentity> identity;
  std::shared_ptr<const std::vector<std::uint8_t>> piped;
};

// One input opened and identified.
Opened open_one(const std::string& name, const Options& options, const LibraryAccess& library) {
  Opened o;
  o.name = name;
  Result<Input> in = Input::open(name);
  if (!in) {
    o.what = in.failure();
  } else {
    o.identity = in->identity();
    o.piped = in->held();
    o.what = identify(name, *in, options, library);
  }
  return o;
}

// Every input opened and identified, in the order given, on up to `threads` threads: each
// input's look is its own (its file, its header read by the library, which takes inputs
// side by side), so only the time changes, not what is found. Standard input ("-", read
// whole from a pipe) is looked at on this thread, in its turn among the inputs, as often as
// it is named. What one throws is thrown here, the first input's first.
std::vector<Opened> open_all(const Options& options, const LibraryAccess& library, int threads) {
  const std::vector<std::string>& names = options.inputs;
  std::vector<Opened> opened(names.size());
  std::vector<std::exception_ptr> thrown(names.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < names.size(); i = next.fetch_add(1)) {
      if (names[i] == "-") continue;
      try {
        opened[i] = open_one(names[i], options, library);
      } catch (...) {
        thrown[i] = std::current_exception();
      }
    }
  };
  const std::size_t helpers = std::min(static_cast<std::size_t>(std::max(threads, 1)),
                                       std::max<std::size_t>(names.size(), 1)) -
                              1;
  std::vector<std::thread> others;
  try {
    for (std::size_t t = 0; t < helpers; ++t) others.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: this one does the rest.
  }
  work();
  for (std::thread& t : others) t.join();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (thrown[i]) std::rethrow_exception(thrown[i]);
    if (names[i] == "-") opened[i] = open_one(names[i], options, library);
  }
  return opened;
}

}  // namespace

Result<Plan> make_plan(const Options& options, const LibraryAccess& library, int threads) {
  // Every input first: their identities are what no output may be.
  std::vector<Opened> opened = open_all(options, library, threads);
  std::vector<FileIdentity> inputs;
  for (const Opened& o : opened)
    if (o.identity) inputs.push_back(*o.identity);

  Plan plan;
  std::map<OutputKey, std::string> taken;  // outputs planned, and the input of each
  for (Opened& o : opened) {
    if (!o.what) {
      plan.items.emplace_back(Refusal{o.name, o.what.failure()});
      continue;
    }
    const bool image = o.what->content == Content::image;
    // An image too thin for cover to stretch (fit.h): said as the size that is too large
    // for it, while contain and stretch fit it.
    if (const ImageHeader& h = o.what->header;
        image && !imaging::plannable(h.width, h.height, options.fit)) {
      plan.items.emplace_back(
          Refusal{o.name,
                  {Problem::refused, "too thin for --fit cover (" + std::to_string(h.width) +
                                         " × " + std::to_string(h.height) + ")"}});
      continue;
    }
    Destination d;
    std::string suffix;
    if (!options.folder.empty()) {
      suffix = !options.to.empty() ? options.to : image ? "pic" : "png";
      d.shown = output_in_folder(options.folder, o.name, suffix);
    } else {
      d.shown = options.output;
      suffix = d.shown == "-" ? (!options.to.empty() ? options.to
                                 : image             ? "pic"
                                                     : "png")
                              : suffix_of(d.shown);
    }
    Result<Destination> with_format = formatted(suffix, d);
    if (!with_format) {
      plan.items.emplace_back(Refusal{d.shown, with_format.failure()});
      continue;
    }
    d = *with_format;
    if (options.folder.empty() && d.shown == "-") {
      // Standard output that is a file (`> file`, `>> file`, `1<> file`) is checked like
      // any output: never one of the inputs.
      if (const std::optional<FileIdentity> out = standard_output_file();
          out && std::find(inputs.begin(), inputs.end(), *out) != inputs.end()) {
        plan.items.emplace_back(
            Refusal{o.name, {Problem::conflict, "standard output is an input of this run"}});
        continue;
      }
    }
    if (d.shown != "-" || !options.folder.empty()) {
      const Result<Resolved> resolved = resolve_output(d.shown, !options.folder.empty());
      if (!resolved) {
        plan.items.emplace_back(Refusal{d.shown, resolved.failure()});
        continue;
      }
      if (resolved->key.file && o.identity && *resolved->key.file == *o.identity) {
        plan.items.emplace_back(
            Refusal{o.name, {Problem::conflict, "the output " + d.shown + " is the input itself"}});
        continue;
      }
      bool is_input = false;
      for (const FileIdentity& i : inputs) is_input = is_input || (resolved->key.file == i);
      if (is_input) {
        plan.items.emplace_back(Refusal{
            o.name, {Problem::conflict, "the output " + d.shown + " is an input of this run"}});
        continue;
      }
      const auto [at, fresh] = taken.emplace(resolved->key, o.name);
      if (!fresh) {
        plan.items.emplace_back(Refusal{
            o.name, {Problem::conflict, d.shown + " is already the output of " + at->second}});
        continue;
      }
      // A file the runner may not write, or one with other names, is refused before the
      // run writes anything.
      if (resolved->key.file) {
        if (const Status may = replaceable(resolved->path, resolved->existing); !may) {
          plan.items.emplace_back(Refusal{d.shown, may.failure()});
          continue;
        }
      }
      d.path = resolved->path;
    }
    plan.items.emplace_back(Job{o.name, std::move(*o.what), o.identity, o.piped, d});
  }
  return plan;
}

}  // namespace convert
