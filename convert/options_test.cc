// The converter's command line: every option in its forms, and what is a usage error.
#include "convert/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace convert {
namespace {

// Checks the parser on argument lists written out here; nothing is opened, so the names need not
// exist. One test compares the parsed fields for accepted lines, the next runs through a table of
// lines that must be refused, and the last follows the output format when an image is shaped. The
// helper lets a braced list be passed where the parser wants a span.
Command parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(Options, DefaultsAndEveryOption) {
  const Command plain = parse({"a.pic", "a.png"});
  // Stops the test here on failure, since after a usage error the options are only defaults.
  ASSERT_EQ(plain.action, Action::convert);
  EXPECT_EQ(plain.options.inputs, std::vector<std::string>{"a.pic"});
  EXPECT_EQ(plain.options.output, "a.png");
  EXPECT_FALSE(plain.options.screen);
  EXPECT_EQ(plain.options.scale, 1);
  EXPECT_EQ(plain.options.fit, Fit::contain);
  EXPECT_EQ(plain.options.dither, Dither::diffusion);
  EXPECT_EQ(plain.options.jobs, 0);
  EXPECT_FALSE(plain.options.quiet);
  EXPECT_EQ(plain.options.max_memory, 256);
  EXPECT_FALSE(plain.options.allow_untrusted);

  // Mixes the ways to give a value: the next argument, after =, and joined to the letter. --screen
  // and --scale are accepted with a folder because no --to asks for a raw picture.
  const Command all = parse({"--screen", "--scale", "3", "--fit=cover", "--dither", "ordered",
                             "-j2", "-q", "-d", "out", "x.pic", "y.jpg"});
  ASSERT_EQ(all.action, Action::convert) << all.error;
  EXPECT_TRUE(all.options.screen);
  EXPECT_EQ(all.options.scale, 3);
  EXPECT_EQ(all.options.fit, Fit::cover);
  EXPECT_EQ(all.options.dither, Dither::ordered);
  EXPECT_EQ(all.options.jobs, 2);
  EXPECT_TRUE(all.options.quiet);
  EXPECT_EQ(all.options.folder, "out");
  EXPECT_EQ(all.options.inputs, (std::vector<std::string>{"x.pic", "y.jpg"}));

  // The input's suffix is not judged: a.psd passes although the converter's table of formats is
  // about outputs.
  const Command trust = parse({"--allow-untrusted", "--max-memory=1024", "a.psd", "a.pic"});
  EXPECT_TRUE(trust.options.allow_untrusted);
  EXPECT_EQ(trust.options.max_memory, 1024);
  // The operand a is needed: -d without an input is a usage error, whose options would show the
  // default fit, contain.
  EXPECT_EQ(parse({"--fit", "stretch", "--dither=none", "-dout", "-j", "8", "a"}).options.fit,
            Fit::stretch);
  // After "--" every argument is a name, even one that starts with a dash.
  EXPECT_EQ(parse({"--", "-q", "--help"}).options.inputs, std::vector<std::string>{"-q"});
  EXPECT_EQ(parse({"-", "out.png"}).options.inputs, std::vector<std::string>{"-"});
  // --help ends the parse before --bogus is reached; the other way round the unknown option would
  // be the error.
  EXPECT_EQ(parse({"--help", "--bogus"}).action, Action::help);
  EXPECT_EQ(parse({"--version"}).action, Action::version);
}

TEST(Options, UsageErrors) {
  // Numbers are tried just outside their ranges: 0 and 9 for a scale of 1 to 8, 15 and 65537 for a
  // memory of 16 to 65536. "2x" and "-jx" are values that are not whole numbers.
  const std::vector<std::vector<std::string_view>> bad = {
      {},
      {"only.pic"},
      {"a", "b", "c"},
      {"-d", "out"},
      {"-d"},
      {"--scale", "0", "a", "b"},
      {"--scale", "9", "a", "b"},
      {"--scale", "2x", "a", "b"},
      {"--scale"},
      {"--thumbnail", "0", "a", "b"},
      {"--thumbnail", "1025", "a", "b"},
      {"--thumbnail", "256", "--scale", "2", "a", "b"},
      {"-j", "0", "a", "b"},
      {"-jx", "a", "b"},
      {"--fit", "fill", "a", "b"},
      {"--dither", "floyd", "a", "b"},
      {"--screen=yes", "a", "b"},
      {"-x", "a", "b"},
      {"--bogus", "a", "b"},
      {"-qq", "a", "b"},
      {"--max-memory", "15", "a", "b"},
      {"--max-memory", "65537", "a", "b"},
      {"--allow-untrusted=yes", "a", "b"},
      {"--thumbnail", "128", "--allow-untrusted", "a", "b"},
      // An output the converter does not write, by its name or by --to.
      {"a.pic", "b.avi"},
      {"a.pic", "b.pgm"},
      {"--to", "xyz", "a.pic", "-"},
      {"--to", ".", "a.pic", "-"},
      {"--to", "dz", "-d", "out", "a.pic"},
      // --screen, --scale and --thumbnail shape an image: never a raw picture, and a
      // thumbnail is a PNG.
      {"--thumbnail", "64", "card.pic", "t.webp"},
      {"--thumbnail", "64", "--to", "jpg", "-d", "out", "card.pic"},
      {"--thumbnail", "64", "--scale", "1", "a.pic", "b.png"},
      {"--screen", "a.pic", "b.pic"},
      {"--screen", "a.pic", "b"},
      {"--scale", "2", "a.jpg", "b.PIC"},
      {"--scale", "1", "a.jpg", "b.pic"},
      {"--screen", "--to", "pic", "-d", "out", "a.pic"},
      {"--screen", "--to", "pic", "a.pic", "-"},
  };
  for (const auto& args : bad) {
    const Command c = parse(args);
    // The cases have no names, so the arguments themselves are put together to tell which one
    // failed.
    std::string shown;
    for (std::string_view a : args) shown += std::string(a) + " ";
    EXPECT_EQ(c.action, Action::usage_error) << shown;
    // A refusal must also say why.
    EXPECT_FALSE(c.error.empty()) << shown;
  }
}

TEST(Options, ShapedImagesAreWhatOutputsOfTheInputsKindBecome) {
  // -d and standard output without --to: a PNG whatever the input, once the image is shaped.
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--screen", "-d", "out", "a.jpg"},
        {"--scale", "2", "a.jpg", "-"},
        {"--thumbnail", "64", "-d", "out", "a.pic"}}) {
    const Command c = parse(args);
    ASSERT_EQ(c.action, Action::convert) << c.error;
    EXPECT_EQ(c.options.to, "png");
  }
  // Without a shaping option the format stays open, to be settled by each input's kind.
  EXPECT_EQ(parse({"-d", "out", "a.jpg"}).options.to, "");
  // An upper-case suffix is the same format, so this is still a PNG.
  EXPECT_EQ(parse({"--thumbnail", "64", "a.pic", "t.PNG"}).action, Action::convert);
  // A format the user chose is kept, not replaced by png, as long as it is an image.
  EXPECT_EQ(parse({"--screen", "--to", "webp", "-d", "out", "a.pic"}).options.to, "webp");
}

}  // namespace
}  // namespace convert
