// The converter's command line: what to convert, where to, and how. Parsing is pure: it
// reads the arguments and says what to do, and prints nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/dither.h"
#include "imaging/fit.h"

namespace convert {

// How an image is fitted and reduced to the eight colours: the image maths' own choices.
using imaging::Dither;
using imaging::Fit;

// The CPU seconds an input's decoding may take unless --max-seconds says otherwise: a
// 24-megapixel photo takes under half a second, a detailed drawing about as much; a
// hundred times as much still ends a file made to run for hours.
inline constexpr int kDefaultMaxSeconds = 60;

struct Options {
  bool screen = false;  // picture -> PNG: the viewer's 640 x 480 screen
  int scale = 1;        // picture -> PNG: pixels per picture pixel, each way (1-8)
  int thumbnail = 0;    // picture -> PNG: fitted within this many pixels each way (1-1024),
                        // averaged, never larger than the picture; 0: the picture's size
  Fit fit = Fit::contain;
  Dither dither = Dither::diffusion;
  int jobs = 0;  // files converted at once; 0: one per core, as memory allows
  bool quiet = false;
  bool raw = false;          // every input is a raw picture, whatever its size
  std::string to;            // the outputs' format by its name's suffix ("png", "webp");
                             // empty: by the output's name, or the input's kind with -d
  int max_megapixels = 300;  // larger images are refused before they are decoded
  int max_memory = 256;      // MiB one input may take to decode: an image whose format
                             // must be decoded whole and needs more is refused first;
                             // files at once are as many as memory holds at this much;
                             // the decoding process of each input is held to it
  int max_seconds = kDefaultMaxSeconds;  // CPU seconds one input's decoding may take
  bool allow_untrusted = false;          // loaders beyond the common formats' own may read inputs
  std::string folder;                    // -d; empty: one INPUT OUTPUT pair
  std::vector<std::string> inputs;       // "-" is standard input
  std::string output;                    // without -d; "-" is standard output
};

enum class Action { convert, help, version, usage_error };

struct Command {
  Action action = Action::usage_error;
  Options options;
  std::string error;  // for usage_error: what was wrong, one line
};

// args: the arguments after the program's name.
[[nodiscard]] Command parse_command_line(std::span<const std::string_view> args);

// The usage text, ending in a newline.
[[nodiscard]] std::string_view usage_text();

}  // namespace convert
