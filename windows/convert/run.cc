// The plan and the conversions on Windows. What a run decides is the Linux converter's
// (convert/plan.cc, convert/identify.cc, convert/convert.cc), in the same words; what
// differs is where the bytes come from and go (files.h) and who reads images (wic.h).
#include "windows/convert/run.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/output_format.h"
#include "convert/result.h"
#include "imaging/dither.h"
#include "picture/format.h"
#include "picture/png.h"
#include "picture/signature.h"
#include "text/visible.h"
#include "windows/convert/files.h"
#include "windows/convert/wic.h"
#include "windows/convert/wide.h"
#include "windows/convert/worker.h"

namespace winconvert {
namespace {

using convert::Done;
using convert::OutputFormat;
using convert::Problem;

// The text is made visible as well as the name, because it can contain a name itself, as the
// conflict messages of make_plan do.
std::string line_about(const std::string& name, const std::string& text) {
  return "zirn-convert: " + text::visible(name) + ": " + text::visible(text);
}

// The system's image codecs in this process, for writing the formats Windows encodes;
// started when the run first writes one.
class ImageAccess {
 public:
  // The start is tried once and its outcome kept: a failure stays in why_ and is returned again
  // for each later output instead of being retried. The pointer belongs to this object and must
  // not outlive it.
  Result<Images*> get() {
    if (!tried_) {
      tried_ = true;
      Result<std::unique_ptr<Images>> started = Images::start();
      if (started)
        images_ = std::move(*started);
      else
        why_ = started.failure();
    }
    if (!images_) return why_;
    return images_.get();
  }

 private:
  bool tried_ = false;
  std::unique_ptr<Images> images_;
  Failure why_;
};

enum class Content { picture, image };

// The header has meaning only when content is image; picture_of then hands it to the decoder. The
// warning is kept here and said by run just before the conversion.
struct Identified {
  Content content = Content::picture;
  ImageHeader header;
  std::optional<std::string> warning;
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Trailing separators are dropped first, so "C:\a\b\" gives "b". The colon counts as a separator
// too, so "C:x.png" gives "x.png".
std::string base_name(const std::string& path) {
  std::string s = path;
  while (s.size() > 1 && is_separator(s.back())) s.pop_back();
  const std::size_t slash = s.find_last_of("/\\:");
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// The suffix of a name's last component, lower case ("" for none), with either separator.
std::string suffix_of(const std::string& name) { return convert::suffix_of(base_name(name)); }

// Meant for sizes that differ from kPictureBytes; an equal size would get the wording for a file
// that is too long. identify calls it only when they differ.
std::string size_warning(std::uint64_t size) {
  const std::string counted =
      std::to_string(size) + " bytes, not " + std::to_string(picture::kPictureBytes);
  return "warning: " + counted +
         (size < picture::kPictureBytes ? ": the rest of the picture is blank"
                                        : ": the bytes past them are ignored");
}

// What an input is: convert/identify.cc's decisions, with WIC for the image library.
Result<Identified> identify(const std::string& name, const Input& input,
                            const convert::Options& options, const Decoder& decoder) {
  // The defaults already say "raw picture, no warning", so each plain `return found` below decides
  // for a raw picture.
  Identified found;
  const std::uint64_t size = input.size();
  const bool picture_sized = size == picture::kPictureBytes;
  // For a thumbnail of a .pic the signature alone decides. The decoder is not asked, and an
  // unusual size brings neither a refusal nor a warning.
  if (options.thumbnail > 0 && suffix_of(name) == "pic") {
    const Result<std::vector<std::uint8_t>> head = input.first_bytes(picture::kSignatureBytes);
    if (!head) return head.failure();
    if (picture::is_other_image(*head))
      return Failure{Problem::refused,
                     "not a raw bit-plane picture: it begins as another image format does"};
    return found;
  }
  // The user's word is taken for the content: nothing is read here, and a wrong size earns only a
  // warning.
  if (options.raw) {
    if (!picture_sized) found.warning = size_warning(size);
    return found;
  }
  // A file of exactly a picture's size whose first bytes cannot begin an image is settled here,
  // without reading it whole or asking the decoder.
  if (picture_sized) {
    const Result<std::vector<std::uint8_t>> head = input.first_bytes(picture::kSignatureBytes);
    if (!head) return head.failure();
    if (!picture::could_be_image(*head)) return found;
  }
  const Result<std::vector<std::uint8_t>> bytes = input.first_bytes(size);
  if (!bytes) return bytes.failure();
  const Result<ImageHeader> header = decoder.identify(*bytes);
  if (!header) {
    const Failure& why = header.failure();
    if (why.problem == Problem::no_library && picture_sized) {
      // Nobody to ask: a file of a picture's size is what its size says.
      found.warning = "warning: " + convert::describe(why) + "; read as a raw picture";
      return found;
    }
    // The size alone makes a raw picture likely, so a broken image of this size is read as one,
    // with a warning, and a file not recognised as an image without one. Other failures, such as
    // running out of memory, say nothing about the content and are returned.
    if (picture_sized) {
      if (why.problem == Problem::damaged || why.problem == Problem::truncated) {
        found.warning = "warning: starts like an image but is not one; read as a raw picture";
        return found;
      }
      if (why.problem == Problem::not_image) return found;
    }
    // The failure's text carries the file's size in bytes as a bare number.
    if (why.problem == Problem::not_image) return Failure{Problem::not_image, std::to_string(size)};
    return why;
  }
  // Multiplied as doubles, so large sides cannot overflow an integer. With a limit of 100, an
  // image of 12000 by 9000 has 108 million pixels and is refused before the decoder is asked for
  // its pixels.
  const double pixels = static_cast<double>(header->width) * header->height;
  if (pixels > static_cast<double>(options.max_megapixels) * 1e6)
    return Failure{Problem::too_large,
                   std::to_string(header->width) + " × " + std::to_string(header->height)};
  // A raw picture can begin with bytes that pass for an image header. When the size fits both
  // readings, a full decode settles it; only its success counts, so the result is dropped and the
  // fit does not matter.
  if (picture_sized && !decoder.fitted(*bytes, *header, imaging::Fit::contain).ok()) {
    found.warning = "warning: starts like an image but is not one; read as a raw picture";
    return found;
  }
  // The only place that chooses image: the header was read, the pixel count is within the limit,
  // and a file of a picture's size has also been decoded once.
  found.content = Content::image;
  found.header = *header;
  return found;
}

struct Destination {
  std::string shown;  // as given or as -d made it; "-": standard output
  OutputFormat format = OutputFormat::picture;
  std::string suffix;
  [[nodiscard]] bool to_standard_output() const { return shown == "-"; }
};

struct Job {
  std::string input;
  Identified what;
  std::shared_ptr<Input> opened;  // held open from the plan on: the file planned for
  Destination output;
};

// The name is the one the message is about, which may be the input or the output. Refusals stay in
// the plan, and run reports them before it converts anything.
struct Refusal {
  std::string name;
  Failure failure;
};

using Item = std::variant<Job, Refusal>;

std::string output_in_folder(const std::string& folder, const std::string& input,
                             const std::string& suffix) {
  std::string stem = base_name(input);
  // Only the last suffix is replaced, and a leading dot does not start one: with folder "out" and
  // suffix "pic", "a.b.png" becomes "out\a.b.pic" and ".x" becomes "out\.x.pic".
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
    stem.resize(dot);
  std::string out = folder;
  if (!out.empty() && !is_separator(out.back())) out += '\\';
  return out + stem + "." + suffix;
}

// The output's key among the run's outputs: the file it replaces, or, for a new file, its
// full name in lower case (Windows's file systems ignore case).
using OutputKey = std::variant<FileIdentity, std::wstring>;

std::wstring new_file_key(const std::string& name) {
  const std::wstring wide = utf16(name);
  // The first call gives the length with its terminating null; at least one character is kept so
  // that the second call has a buffer even if the first failed. The second length, without the
  // null, trims the string.
  std::wstring full(std::max<DWORD>(::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), 1),
                    L'\0');
  full.resize(
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  // "Out.PNG" and "out.png" must give one key, or two jobs of a run could aim at the same new
  // file.
  for (wchar_t& c : full) c = static_cast<wchar_t>(std::towlower(c));
  return full;
}

// Standard output's file, when it is a file on a disk.
std::optional<FileIdentity> standard_output_file() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_DISK)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(out, &info) == 0) return std::nullopt;
  // Composed exactly as identity_of in files.cc does it, because make_plan compares this value
  // with the inputs' identities.
  return FileIdentity{info.dwVolumeSerialNumber,
                      std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

std::string not_written_here() {
  return "not a format zirn-convert writes on Windows (.pic, a raw picture; .png, .tif, .gif, "
         ".jpg, .bmp)";
}

std::vector<Item> make_plan(const convert::Options& options, const Decoder& decoder) {
  struct Opened {
    std::string name;
    Result<Identified> what = Failure{};
    std::shared_ptr<Input> input;
  };
  // Every input is opened and identified before an output is looked at, so that `inputs` is
  // complete for the conflict checks. With a single pass, a.pic could be planned onto a.png before
  // a.png was known to be an input too.
  std::vector<Opened> opened;
  std::vector<FileIdentity> inputs;
  for (const std::string& name : options.inputs) {
    Opened o;
    o.name = name;
    Result<Input> in = Input::open(name);
    if (!in) {
      o.what = in.failure();
    } else {
      o.input = std::make_shared<Input>(std::move(*in));
      // Input from a pipe has no identity and so takes no part in these checks.
      if (o.input->identity()) inputs.push_back(*o.input->identity());
      o.what = identify(name, *o.input, options, decoder);
    }
    opened.push_back(std::move(o));
  }

  std::vector<Item> plan;
  std::map<OutputKey, std::string> taken;
  for (Opened& o : opened) {
    // A refused input claims no entry in `taken`, so its output name stays free for another input.
    if (!o.what) {
      plan.emplace_back(Refusal{o.name, o.what.failure()});
      continue;
    }
    const bool image = o.what->content == Content::image;
    Destination d;
    std::string suffix;
    if (!options.folder.empty()) {
      // Without a chosen format the conversion goes to the other side: an image becomes a raw
      // picture and a raw picture becomes a PNG.
      suffix = !options.to.empty() ? options.to : image ? "pic" : "png";
      d.shown = output_in_folder(options.folder, o.name, suffix);
    } else {
      d.shown = options.output;
      // Standard output has no suffix, so it follows the same default as a folder. A named output
      // takes its format from its own suffix, and options.to is not consulted.
      suffix = d.shown == "-" ? (!options.to.empty() ? options.to
                                 : image             ? "pic"
                                                     : "png")
                              : suffix_of(d.shown);
    }
    const std::optional<convert::WrittenFormat> written = convert::written_format(suffix);
    // Two cases are refused with different words: a suffix the converter does not know at all, and
    // a known one that encodes does not accept here.
    if (!written || (written->format == OutputFormat::library && !encodes(suffix))) {
      plan.emplace_back(Refusal{
          d.shown, {Problem::refused, written ? not_written_here() : convert::not_written()}});
      continue;
    }
    d.format = written->format;
    d.suffix = suffix;
    if (d.to_standard_output()) {
      // Standard output may be redirected onto one of the inputs; writing to it would change that
      // input while the run still needs it.
      if (const std::optional<FileIdentity> out = standard_output_file();
          out && std::find(inputs.begin(), inputs.end(), *out) != inputs.end()) {
        plan.emplace_back(
            Refusal{o.name, {Problem::conflict, "standard output is an input of this run"}});
        continue;
      }
    } else {
      const Result<ExistingOutput> existing = look_at_output(d.shown);
      if (!existing) {
        plan.emplace_back(Refusal{d.shown, existing.failure()});
        continue;
      }
      // Tested before the search through all inputs, which would also find this file but give the
      // less exact message.
      if (existing->file && o.input && existing->file == o.input->identity()) {
        plan.emplace_back(
            Refusal{o.name, {Problem::conflict, "the output " + d.shown + " is the input itself"}});
        continue;
      }
      if (existing->file &&
          std::find(inputs.begin(), inputs.end(), *existing->file) != inputs.end()) {
        plan.emplace_back(Refusal{
            o.name, {Problem::conflict, "the output " + d.shown + " is an input of this run"}});
        continue;
      }
      // An existing file is keyed by identity, so two different names for it still collide. A new
      // file has no identity yet, so its full name stands in.
      const OutputKey key =
          existing->file ? OutputKey(*existing->file) : OutputKey(new_file_key(d.shown));
      // emplace keeps the earlier entry when the key is taken, so at->second is the input that
      // claimed the output first. The claim stands even if replaceable then refuses that job.
      const auto [at, fresh] = taken.emplace(key, o.name);
      if (!fresh) {
        plan.emplace_back(Refusal{
            o.name, {Problem::conflict, d.shown + " is already the output of " + at->second}});
        continue;
      }
      if (existing->file) {
        if (const Status may = replaceable(d.shown, *existing); !may) {
          plan.emplace_back(Refusal{d.shown, may.failure()});
          continue;
        }
      }
    }
    // The job shares ownership of the open input, which therefore stays open after `opened` is
    // gone, until the plan itself is destroyed.
    plan.emplace_back(Job{o.name, std::move(*o.what), o.input, d});
  }
  return plan;
}

// The frame fitted within size x size, its aspect kept, averaged where it shrinks, never
// enlarged: the Linux converter's thumbnail (convert/convert.cc).
picture::Png thumbnail_png(const picture::Frame& frame, int size) {
  // A frame that already fits is encoded at scale 1, not enlarged.
  if (size >= frame.width && size >= frame.height) return picture::encode_png(frame, 1);
  const bool wide = frame.width >= frame.height;
  // The longer side becomes `size` and the shorter is rounded to nearest by adding half the
  // divisor: 640 by 350 at 100 gives (35000 + 320) / 640 = 55. A very thin frame would round to 0,
  // so 1 is the least: 1000 by 2 at 100 gives 700 / 1000 = 0, raised to 1.
  const int width =
      wide ? size : std::max(1, (size * frame.width + frame.height / 2) / frame.height);
  const int height =
      wide ? std::max(1, (size * frame.height + frame.width / 2) / frame.width) : size;
  return picture::encode_png_sized(frame, width, height);
}

Result<picture::Frame> picture_of(const Job& job, const convert::Options& options,
                                  const Decoder& decoder) {
  // At most a picture's worth of bytes is read, so extra ones are ignored, and a shorter file is
  // handed on short; these are the two cases size_warning announces.
  if (job.what.content == Content::picture) {
    const Result<std::vector<std::uint8_t>> bytes = job.opened->first_bytes(picture::kPictureBytes);
    if (!bytes) return bytes.failure();
    return picture::decode_picture(*bytes);
  }
  // The bytes are read again from the handle held since the plan. identify did not keep them, so
  // the plan does not hold every image in memory at once.
  const Result<std::vector<std::uint8_t>> bytes = job.opened->first_bytes(job.opened->size());
  if (!bytes) return bytes.failure();
  const Result<imaging::LinearImage> fitted = decoder.fitted(*bytes, job.what.header, options.fit);
  if (!fitted) return fitted.failure();
  return imaging::reduce_colours(*fitted, options.dither);
}

Result<std::string> encoded(const picture::Frame& frame, const Destination& output,
                            const convert::Options& options, ImageAccess& images) {
  const picture::Frame shown = options.screen ? picture::screen_frame(frame) : frame;
  switch (output.format) {
    case OutputFormat::picture: {
      // Encoded from `frame`, not `shown`: the screen option changes the PNG and library outputs
      // but not a raw picture.
      const std::vector<std::uint8_t> bytes = picture::encode_picture(frame);
      return std::string(bytes.begin(), bytes.end());
    }
    case OutputFormat::png: {
      // A thumbnail size takes the place of the scale; the two are not combined.
      picture::Png png = options.thumbnail > 0 ? thumbnail_png(shown, options.thumbnail)
                                               : picture::encode_png(shown, options.scale);
      if (!png)
        return Failure{Problem::refused, "the PNG could not be made: " + png.failure().text};
      return png.release();
    }
    case OutputFormat::library: {
      if (options.thumbnail > 0)
        return Failure{Problem::refused, "thumbnails are made as PNG only"};
      // The codecs are started here at the earliest, so a run that writes only PNG or raw pictures
      // does not start them in this process.
      const Result<Images*> library = images.get();
      if (!library) return library.failure();
      return (*library)->encode(shown, options.scale, output.suffix);
    }
  }
  return Failure{Problem::refused, "no such format"};
}

Status write_standard_output(const std::string& bytes) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    // WriteFile counts in 32 bits, so a large output goes in steps of at most 1 GiB, and `done`
    // also carries the loop over partial writes.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
    if (::WriteFile(out, bytes.data() + done, ask, &wrote, nullptr) == 0) return system_failure();
    done += wrote;
  }
  return Done{};
}

Status write_output(const Job& job, const convert::Options& options, const Decoder& decoder,
                    ImageAccess& images) {
  const Destination& out = job.output;
  // Asked before the input is read or decoded, so a refusal costs no work.
  if (out.to_standard_output() &&
      ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR)
    return convert::about(
        out.shown, Status(Failure{Problem::refused, "will not write a picture to a terminal"}));
  std::optional<PendingOutput> pending;
  if (!out.to_standard_output()) {
    // The temporary file is made before the decoding, so an unwritable folder shows at once. If
    // reading or encoding then fails, the destructor of `pending` removes the file and the target
    // is untouched.
    pending.emplace(out.shown);
    ZIRN_TRY(convert::about(out.shown, pending->ready()));
  }
  // convert::about ties the failure to a name: the input while reading, the output while encoding
  // and writing. run prints that name in its message.
  const picture::Frame frame =
      ZIRN_TRY(convert::about(job.input, picture_of(job, options, decoder)));
  const std::string bytes =
      ZIRN_TRY(convert::about(out.shown, encoded(frame, out, options, images)));
  if (pending)
    return convert::about(
        out.shown,
        pending->commit({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  return convert::about(out.shown, write_standard_output(bytes));
}

}  // namespace

int run(const convert::Options& options, const Say& say) {
  // Strangers' images are read by the decoding process; the codecs in this one only ever
  // encode the run's own pictures.
  const Decoder decoder(options.max_memory, options.max_seconds);
  ImageAccess images;
  // The whole plan is made before the first output is written, so its checks see the files as they
  // were before the run changed any.
  const std::vector<Item> plan = make_plan(options, decoder);
  bool failed = false;
  // All refusals are said first, in plan order. They set the exit code but do not stop the other
  // jobs.
  for (const Item& item : plan)
    if (const Refusal* r = std::get_if<Refusal>(&item)) {
      say(line_about(r->name, convert::describe(r->failure)));
      failed = true;
    }
  for (const Item& item : plan) {
    const Job* job = std::get_if<Job>(&item);
    if (job == nullptr) continue;
    if (job->what.warning && !options.quiet) say(line_about(job->input, *job->what.warning));
    // Memory running out in one job is reported for that input and the loop goes on. By the time
    // it is caught, the job's buffers and its temporary file have been released.
    try {
      if (const Status written = write_output(*job, options, decoder, images); !written) {
        say(line_about(written.failure().about, convert::describe(written.failure())));
        failed = true;
      }
    } catch (const std::bad_alloc&) {
      say(line_about(job->input, convert::describe({Problem::out_of_memory, ""})));
      failed = true;
    }
  }
  // Warnings do not count as failures: the result is 1 when at least one input was refused or one
  // job failed, and 0 otherwise.
  return failed ? 1 : 0;
}

}  // namespace winconvert
