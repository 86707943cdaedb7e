// Parsing the converter's command line.
#include "convert/options.h"

#include <charconv>
#include <initializer_list>
#include <optional>
#include <utility>

#include "convert/output_format.h"

namespace convert {
namespace {

// Reads the arguments once from left to right into a Command, then judges how they go together.
// Options are stored as they are met, a later one replacing an earlier, while the operands are
// only gathered: whether the last is an output depends on -d, which may come after them. The first
// error ends the parse. The check of image-shaping options against the output's format runs last,
// as it needs the final folder, output and --to. The ranges and defaults in this text are written
// by hand and must be changed together with the checks below and the defaults in Options.
constexpr std::string_view kUsage =
    "Usage: zirn-convert [OPTIONS] INPUT OUTPUT\n"
    "       zirn-convert [OPTIONS] -d FOLDER INPUT...\n"
    "Converts raw pictures (three bit planes, 512 x 480 pixels in eight colours) to PNG,\n"
    "and images (PNG, JPEG, GIF, TIFF, WebP, HEIF, SVG and more) to raw pictures. Each\n"
    "input's content decides: a file the image library reads is an image; any other file\n"
    "is a raw picture only when it is 92160 bytes long. The output's suffix decides what\n"
    "is written: .pic or none the raw picture; .png, .webp, .tif, .gif, .jpg, .jxl,\n"
    ".heic, .avif, .jp2, .hdr, .ppm or .bmp that image of it; any other suffix is\n"
    "refused. - is standard input or standard output.\n"
    "\n"
    "  -d FOLDER         write into FOLDER (which must exist), each output named after\n"
    "                    its input: a.pic -> FOLDER/a.png, photo.jpg -> FOLDER/photo.pic\n"
    "  --to FORMAT       the outputs' format by its suffix: pic, png, webp, tif, gif...\n"
    "  --raw             read every input as a raw picture, whatever its size\n"
    "  --screen          an image of the whole 640 x 480 screen, borders black\n"
    "  --scale N         an image, each pixel an N x N block (1-8, default 1)\n"
    "  --thumbnail N     a PNG thumbnail fitted within N x N pixels (1-1024), never\n"
    "                    larger than the picture; with these three, outputs of -d and\n"
    "                    - are PNGs, and a raw picture's output is a usage error\n"
    "  --fit MODE        image -> picture: contain (default, letterboxed in black),\n"
    "                    cover (filled, the overflow cut off) or stretch\n"
    "  --dither MODE     image -> picture: diffusion (default), ordered or none\n"
    "  --max-megapixels N  refuse larger images before decoding them (1-100000,\n"
    "                    default 300)\n"
    "  --max-memory MIB  refuse images that would take more memory than this to decode\n"
    "                    (16-65536, default 256); as many files at once as memory holds;\n"
    "                    each image is decoded in a process held to this much\n"
    "  --max-seconds N   stop decoding an image after N seconds of CPU time\n"
    "                    (1-86400, default 60), or ten times N by the clock\n"
    "  --allow-untrusted also read the formats of loaders that are not safe with files\n"
    "                    from strangers (ImageMagick's: BMP, TGA, PSD...; PDF, EXR...)\n"
    "  -j N              convert N files at once (1-1024; default: one per core; never\n"
    "                    more than memory allows)\n"
    "  -q                no warnings\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "  --                every argument after it is a name, even one beginning with -\n"
    "\n"
    "An option's value is the next argument or joined to it: --fit cover, --fit=cover,\n"
    "-j 4, -j4.\n"
    "\n"
    "Exit status: 0 when every input was converted, 1 when any was refused or failed,\n"
    "2 for a usage error, 128 + n when ended by signal n (temporary files removed).\n";

// The whole text must be a decimal number in the range, both ends included. from_chars skips no
// spaces and takes no plus sign, and a number too large for an int comes back as an error, not
// wrapped round.
std::optional<int> number_in(std::string_view text, int low, int high) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end is compared because from_chars stops at the first character it cannot use: for "2x" it
  // reports success with v = 2 and end at the x.
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
    return std::nullopt;
  return v;
}

// The choice a word names, of the ones given.
template <typename Choice>
std::optional<Choice> one_of(std::optional<std::string_view> word,
                             std::initializer_list<std::pair<std::string_view, Choice>> choices) {
  // An absent word equals no name, so a missing value and an unknown one both give no choice and
  // the caller needs one message for them. The match is exact, letter case included.
  for (const auto& [name, choice] : choices)
    if (word == name) return choice;
  return std::nullopt;
}

// Starts from a fresh Command, so the options parsed before the error are not in the result, only
// defaults.
Command usage_error(std::string message) {
  Command c;
  c.action = Action::usage_error;
  c.error = std::move(message);
  return c;
}

// --screen, --scale and --thumbnail shape an image of the picture, which a raw picture's
// bytes cannot be, and a thumbnail is a PNG: a named output or --to that asks otherwise is
// a usage error, never silently written without them. An output whose format is the
// input's kind (-d or standard output, without --to) is then a PNG.
Command shaped_outputs(Command c, bool scale_given) {
  Options& o = c.options;
  // The option an error message names: the first given in this order. With none of the three it
  // falls to --scale, but then the next line returns before it is used.
  const char* option = o.thumbnail > 0 ? "--thumbnail" : o.screen ? "--screen" : "--scale";
  // Asks whether --scale was given, not whether it differs from 1, so --scale 1 with a raw picture
  // as output is refused too.
  if (o.thumbnail == 0 && !o.screen && !scale_given) return c;
  // The format the user named, and how it was named.
  const bool by_name = o.folder.empty() && o.output != "-";
  if (!by_name && o.to.empty()) {
    o.to = "png";
    return c;
  }
  // A named output is judged by its own suffix even when --to was given: --screen --to png a.pic
  // b.pic is refused because of b.pic.
  const std::string suffix = by_name ? suffix_of(o.output) : o.to;
  const std::string named = by_name ? o.output : "--to " + o.to;
  const std::optional<WrittenFormat> format = written_format(suffix);
  // A name without a suffix counts as a raw picture here, so --screen a.pic b is refused as b.pic
  // would be.
  if (format && format->format == OutputFormat::picture)
    return usage_error(std::string(option) + " makes an image, and " + named + " is a raw picture");
  // Compares with lower case only, and so relies on suffix_of to fold the case: t.PNG must pass.
  if (o.thumbnail > 0 && suffix != "png")
    return usage_error("--thumbnail makes a PNG, not " + named);
  return c;
}

}  // namespace

// The view is of a constant that lives as long as the program.
std::string_view usage_text() { return kUsage; }

// The arguments need to last only for the call, as what is kept of them is copied into strings.
// Anything but Action::convert is returned at once, so what follows --help or --version is not
// looked at, while an error before them wins.
Command parse_command_line(std::span<const std::string_view> args) {
  Command c;
  c.action = Action::convert;
  Options& o = c.options;
  std::vector<std::string> operands;
  bool options_end = false;
  bool scale_given = false;  // --scale, even --scale 1
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // A lone - is an operand, standing for standard input or output, and so is an empty argument;
    // the size is tested first, so a[0] is there to read.
    if (options_end || a.size() < 2 || a[0] != '-') {
      operands.emplace_back(a);
      continue;
    }
    // Only the first -- is taken as the mark; a second one is caught by the test above and becomes
    // a name.
    if (a == "--") {
      options_end = true;
      continue;
    }
    // The option's name and its value: "--fit=cover", "--fit cover", "-j4", "-j 4".
    std::string_view name = a;
    // No value and an empty one differ: --to= has an empty value, and so does not take the next
    // argument instead.
    std::optional<std::string_view> inline_value;
    if (a.starts_with("--")) {
      // Split at the first =, so that any later one stays in the value.
      if (const std::size_t eq = a.find('='); eq != std::string_view::npos) {
        name = a.substr(0, eq);
        inline_value = a.substr(eq + 1);
      }
    } else if (a.size() > 2) {
      // Everything after the letter is the value, an = included: -d=out names the folder "=out".
      // Short flags therefore cannot be run together: -qq is -q with the value q, which flag()
      // refuses.
      name = a.substr(0, 2);
      inline_value = a.substr(2);
    }
    // Moves i past the next argument when it takes it, so it may be called only once for an
    // option. It takes that argument whatever it looks like: -d -q names the folder "-q".
    auto value = [&]() -> std::optional<std::string_view> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // False when a value was joined to an option that takes none, as in --screen=yes; the target
    // then stays as it was.
    auto flag = [&](bool& target) {
      if (inline_value) return false;
      target = true;
      return true;
    };
    if (name == "--help") {
      if (inline_value) return usage_error("--help takes no value");
      c.action = Action::help;
      return c;
    }
    if (name == "--version") {
      if (inline_value) return usage_error("--version takes no value");
      c.action = Action::version;
      return c;
    }
    if (name == "--screen") {
      if (!flag(o.screen)) return usage_error("--screen takes no value");
    } else if (name == "-q") {
      // Shows the whole argument, since for -qq the name alone, -q, is a known option.
      if (!flag(o.quiet)) return usage_error("unknown option '" + std::string(a) + "'");
    } else if (name == "--raw") {
      if (!flag(o.raw)) return usage_error("--raw takes no value");
    } else if (name == "--to") {
      const auto v = value();
      if (!v || v->empty() || v->find('/') != std::string_view::npos)
        return usage_error("--to takes a format's suffix, such as png or webp");
      o.to = suffix_given(*v);
      // An empty o.to means that --to was not given, so a value that comes down to no suffix has
      // to be refused, not stored.
      if (o.to.empty()) return usage_error("--to takes a format's suffix, such as png or webp");
      if (!written_format(o.to)) return usage_error("--to " + o.to + ": " + not_written());
    } else if (name == "--max-megapixels") {
      const auto v = value();
      // A missing value and one out of range both leave n empty and share a message; the other
      // numeric options work the same way.
      const std::optional<int> n = v ? number_in(*v, 1, 100000) : std::nullopt;
      if (!n) return usage_error("--max-megapixels takes a whole number from 1 to 100000");
      o.max_megapixels = *n;
    } else if (name == "--max-memory") {
      const auto v = value();
      const std::optional<int> n = v ? number_in(*v, 16, 65536) : std::nullopt;
      if (!n) return usage_error("--max-memory takes a number of MiB from 16 to 65536");
      o.max_memory = *n;
    } else if (name == "--max-seconds") {
      const auto v = value();
      const std::optional<int> n = v ? number_in(*v, 1, 86400) : std::nullopt;
      if (!n) return usage_error("--max-seconds takes a whole number from 1 to 86400");
      o.max_seconds = *n;
    } else if (name == "--allow-untrusted") {
      if (!flag(o.allow_untrusted)) return usage_error("--allow-untrusted takes no value");
    } else if (name == "--scale") {
      const auto v = value();
      const std::optional<int> n = v ? number_in(*v, 1, 8) : std::nullopt;
      if (!n) return usage_error("--scale takes a whole number from 1 to 8");
      o.scale = *n;
      scale_given = true;
    } else if (name == "--thumbnail") {
      const auto v = value();
      const std::optional<int> n = v ? number_in(*v, 1, 1024) : std::nullopt;
      if (!n) return usage_error("--thumbnail takes a whole number from 1 to 1024");
      o.thumbnail = *n;
    } else if (name == "-j") {
      const auto v = value();
      const std::optional<int> n = v ? number_in(*v, 1, 1024) : std::nullopt;
      if (!n) return usage_error("-j takes a whole number from 1 to 1024");
      o.jobs = *n;
    } else if (name == "-d") {
      const auto v = value();
      // An empty folder stands for no -d at all, so storing one would turn the run into the INPUT
      // OUTPUT form.
      if (!v || v->empty()) return usage_error("-d takes a folder");
      o.folder = std::string(*v);
    } else if (name == "--fit") {
      const std::optional<Fit> fit = one_of<Fit>(
          value(), {{"contain", Fit::contain}, {"cover", Fit::cover}, {"stretch", Fit::stretch}});
      if (!fit) return usage_error("--fit takes contain, cover or stretch");
      o.fit = *fit;
    } else if (name == "--dither") {
      const std::optional<Dither> dither = one_of<Dither>(
          value(),
          {{"diffusion", Dither::diffusion}, {"ordered", Dither::ordered}, {"none", Dither::none}});
      if (!dither) return usage_error("--dither takes diffusion, ordered or none");
      o.dither = *dither;
    } else {
      return usage_error("unknown option '" + std::string(name) + "'");
    }
  }
  // Checked after the loop, so that the order of the two options does not matter; --scale 1 counts
  // as well.
  if (o.thumbnail > 0 && scale_given)
    return usage_error("--thumbnail and --scale each choose the size: give one");
  // A thumbnail is made unasked, of any file a file manager shows.
  if (o.thumbnail > 0 && o.allow_untrusted)
    return usage_error("--allow-untrusted is never for thumbnails");
  // Without -d exactly two operands, input then output; with it every operand is an input and
  // o.output stays empty.
  if (o.folder.empty()) {
    if (operands.size() != 2)
      return usage_error(operands.size() < 2 ? "an input and an output are needed"
                                             : "one input and one output, or -d FOLDER");
    o.inputs = {operands[0]};
    o.output = operands[1];
    // Comes before the suffix is looked at, so that the message names the real trouble.
    if (o.output.empty()) return usage_error("the output's name is empty");
    // The name says the format, by the same table as --to; standard output is --to's.
    if (const std::string suffix = suffix_of(o.output); o.output != "-" && !written_format(suffix))
      return usage_error(o.output + ": " + not_written());
  } else {
    if (operands.empty()) return usage_error("no input");
    for (const std::string& input : operands)
      if (input == "-") return usage_error("standard input has no name for an output in a folder");
    o.inputs = std::move(operands);
  }
  return shaped_outputs(std::move(c), scale_given);
}

}  // namespace convert
