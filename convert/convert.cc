// Converting one file.
#include "convert/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/dither.h"
#include "convert/image_in.h"
#include "convert/output_file.h"
#include "picture/format.h"
#include "picture/png.h"
#include "posix/unique_fd.h"

namespace convert {
namespace {

struct Input {
  std::vector<std::uint8_t> bytes;
  struct stat info {};
};

// The whole of a regular file, or why not.
std::optional<Input> read_input(const std::string& name, std::string& why) {
  // Non-blocking, so that a FIFO given by mistake does not hang the batch.
  posix::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  Input in;
  if (::fstat(fd.get(), &in.info) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(in.info.st_mode)) {
    why = std::strerror(EISDIR);
    return std::nullopt;
  }
  if (!S_ISREG(in.info.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  in.bytes.reserve(static_cast<std::size_t>(in.info.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    in.bytes.insert(in.bytes.end(), buffer, buffer + n);
  }
  return in;
}

std::string base_name(const std::string& path) {
  std::string s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

bool same_file(const struct stat& input, const std::string& output) {
  struct stat o {};
  return ::stat(output.c_str(), &o) == 0 && o.st_dev == input.st_dev && o.st_ino == input.st_ino;
}

}  // namespace

std::string output_in_folder(const std::string& folder, const std::string& input,
                             bool input_is_image) {
  std::string stem = base_name(input);
  // The last extension goes; a leading dot (a hidden name) is not one.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
    stem.resize(dot);
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + stem + (input_is_image ? ".pic" : ".png");
}

std::optional<std::string> picture_to_png(std::span<const std::uint8_t> bytes, bool screen,
                                          int scale) {
  const picture::Frame frame = picture::decode_picture(bytes);
  return picture::encode_png(screen ? picture::screen_frame(frame) : frame, scale);
}

Outcome convert_file(const std::string& input, const Target& target, const Options& options,
                     mode_t new_mode, const ClaimOutput& claim) {
  Outcome r;
  auto say = [&r](const std::string& name, const std::string& text) {
    r.messages.push_back("zirn-convert: " + name + ": " + text);
  };
  std::string why;
  const std::optional<Input> in = read_input(input, why);
  if (!in) {
    say(input, why);
    return r;
  }
  bool image = is_image(in->bytes);
  std::optional<LoadedImage> loaded;
  if (image) {
    loaded = load_fitted(in->bytes, options.fit);
    // A raw picture whose first bytes happen to look like an image's signature (a plane
    // row that starts "P6", say) does not load as one: it is what its size says it is.
    if (!loaded->image && in->bytes.size() == picture::kPictureBytes) {
      image = false;
      if (!options.quiet)
        say(input, "warning: starts like an image but is not one; read as a raw picture");
    }
  }
  const std::string output =
      target.path.empty() ? output_in_folder(target.folder, input, image) : target.path;
  if (same_file(in->info, output)) {
    say(input, "the output " + output + " is the input itself");
    return r;
  }
  if (claim) {
    if (const std::optional<std::string> refused = claim(output)) {
      say(input, *refused);
      return r;
    }
  }

  // The output's temporary file first: a folder that cannot take it fails before the work.
  PendingOutput pending(output, new_mode);
  if (pending.failure()) {
    say(output, *pending.failure());
    return r;
  }
  std::vector<std::uint8_t> bytes;
  if (image) {
    if (!loaded->image) {
      say(input, loaded->error);
      return r;
    }
    bytes = picture::encode_picture(reduce_colours(*loaded->image, options.dither));
  } else {
    const std::size_t size = in->bytes.size();
    if (size != picture::kPictureBytes && !options.quiet) {
      const std::string counted =
          std::to_string(size) + " bytes, not " + std::to_string(picture::kPictureBytes);
      say(input, "warning: " + counted +
                     (size < picture::kPictureBytes ? ": the rest of the picture is blank"
                                                    : ": the bytes past them are ignored"));
    }
    const std::optional<std::string> png = picture_to_png(in->bytes, options.screen, options.scale);
    if (!png) {
      say(input, "the PNG could not be made");
      return r;
    }
    bytes.assign(png->begin(), png->end());
  }
  if (const std::optional<std::string> failure = pending.commit(bytes)) {
    say(output, *failure);
    return r;
  }
  r.converted = true;
  return r;
}

}  // namespace convert
