// Terminal detection, layout, scaling and the picture encodings, checked against
// independent decoders (libpng for kitty and iTerm2 payloads, libsixel's sixel2png).
#include <gtest/gtest.h>

#include <map>

#include "platform/image.h"
#include "platform/picture_protocols.h"
#include "platform/terminal_caps.h"
#include "platform/terminal_reply.h"
#include "platform/terminal_screen.h"
#include "tests/png_decode.h"
#include "tests/support.h"

namespace platform {
namespace {

// Cuts a valid reply at each possible length and expects need_more, so that a caller reading a few
// bytes at a time keeps waiting instead of giving the start of a reply up as garbage.
TEST(Replies, EveryPrefixNeedsMoreAndTheWholeIsComplete) {
  struct Case {
    std::string bytes;
    ReplyKind kind;
    std::string text;
    // The parameters in the order they were sent. The leading 4 or 6 of a size reply only selects
    // the kind and is left out, and height comes before width: 4;480;640 gives {480, 640}. For
    // device attributes the first number, the class, is kept.
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {"\x1b_Gi=31;OK\x1b\\", ReplyKind::kitty_graphics, "i=31;OK", {}},
      {"\x1b_Gi=31;ENOENT:unsupported\x1b\\",
       ReplyKind::kitty_graphics,
       "i=31;ENOENT:unsupported",
       {}},
      {"\x1bP>|XTerm(379)\x1b\\", ReplyKind::version, "XTerm(379)", {}},
      {"\x1b[4;480;640t", ReplyKind::window_pixels, "", {480, 640}},
      {"\x1b[6;20;10t", ReplyKind::cell_pixels, "", {20, 10}},
      {"\x1b[?62;4;22c", ReplyKind::device_attributes, "", {62, 4, 22}},
      {"\x1b[?1;2c", ReplyKind::device_attributes, "", {1, 2}},
  };
  for (const Case& c : cases) {
    // Starts at n = 0, so empty input counts as unfinished too, and stops one byte short of the
    // whole reply.
    for (std::size_t n = 0; n < c.bytes.size(); ++n)
      EXPECT_EQ(parse_reply(c.bytes.substr(0, n)).status, ParseStatus::need_more)
          << n << " of " << c.bytes.substr(1);
    // The extra bytes check that the length ends at the reply's own last byte. A caller relies on
    // that to treat what follows as keys.
    const ParseResult r = parse_reply(c.bytes + "trailing keys");
    ASSERT_EQ(r.status, ParseStatus::complete) << c.bytes.substr(1);
    EXPECT_EQ(r.length, c.bytes.size());
    EXPECT_EQ(r.reply.kind, c.kind);
    EXPECT_EQ(r.reply.text, c.text);
    EXPECT_EQ(r.reply.numbers, c.numbers);
  }
}

TEST(Replies, GarbageIsInvalid) {
  // Several of these have no terminator yet, such as ESC P x, and must still be invalid: once a
  // byte rules out all known replies, need_more would hold typed keys back. The BEL case is split
  // into two literals because a hex escape would otherwise take in the c and d after it.
  const std::string garbage[] = {
      "x",
      "\x1bx",
      "\x1b[2J",
      "\x1b[?1;2t",
      "\x1b[5;1;2t",
      "\x1b[A",
      "\x1b_X\x1b\\",
      "\x1bPx",
      "\x1bP>x",
      "\x1b_Gab\x07"
      "cd",
      "\x1b_Gab\x1bx",
      "\x1b[1234567c",
      "\x1b[?1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18c",
      "\x1b_G" + std::string(kMaxReplyPayload + 1, 'a') + "\x1b\\",
  };
  // The message leaves out the first byte, mostly an ESC, and is cut to 40 characters because the
  // last case is longer than kMaxReplyPayload. For the one-byte "x", substr(1) is the empty
  // string, which is allowed.
  for (const std::string& g : garbage)
    EXPECT_EQ(parse_reply(g).status, ParseStatus::invalid) << g.substr(1, 40);
}

TEST(Replies, KeysAroundRepliesStayKeysInOrder) {
  std::string keys;
  ReplyCollector c([&](std::uint8_t k) { keys += static_cast<char>(k); });
  // ESC followed by x begins no reply, so both bytes must come out as keys, in their place between
  // c and d.
  const std::string stream = std::string("ab") + "\x1b_Gi=31;OK\x1b\\" + "c" + "\x1b" + "x" +
                             "\x1bP>|kitty(0.26)\x1b\\" + "\x1b[6;18;9t" + "\x1b[?62;4c" + "d";
  // Feeding single bytes spreads each reply over many calls, so the collector has to keep its
  // partial state between them.
  for (char ch : stream) c.feed(std::string_view(&ch, 1));  // one byte at a time
  c.finish();
  EXPECT_EQ(keys, "abc\x1bxd");
  EXPECT_TRUE(c.done());
  EXPECT_EQ(c.answers().kitty_graphics, true);
  EXPECT_EQ(c.answers().version, "kitty(0.26)");
  // The reply 6;18;9 gives height first, while PixelSize takes width first, hence {9, 18}.
  EXPECT_EQ(c.answers().cell_pixels, (PixelSize{9, 18}));
  ASSERT_TRUE(c.answers().device_attributes);
  EXPECT_EQ(*c.answers().device_attributes, (std::vector<int>{62, 4}));

  // Both collectors below append to this one string, so the last expectation still holds the q of
  // the first. They show the two outcomes of finish(): a reply already begun is dropped, but a
  // lone ESC is handed over as the key it may have been.
  std::string late;
  ReplyCollector partial([&](std::uint8_t k) { late += static_cast<char>(k); });
  partial.feed("q\x1b[?6");  // the budget ran out mid-reply
  partial.finish();
  EXPECT_EQ(late, "q");
  ReplyCollector escape([&](std::uint8_t k) { late += static_cast<char>(k); });
  escape.feed("\x1b");
  escape.finish();
  EXPECT_EQ(late, "q\x1b");
}

EnvironmentHints env_of(std::map<std::string, std::string> vars) {
  // Looks names up as getenv does, with nullptr for an unset variable. The returned pointers lead
  // into the lambda's own copy of the map and last only as long as that copy.
  return environment_hints([vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

TEST(Detection, ChoosesTheBestProtocol) {
  QueryAnswers kitty_ok;
  kitty_ok.kitty_graphics = true;
  kitty_ok.device_attributes = std::vector<int>{62, 22};
  QueryAnswers sixel;
  sixel.device_attributes = std::vector<int>{63, 1, 2, 4, 6};
  QueryAnswers vt100;
  vt100.device_attributes = std::vector<int>{1, 2};
  QueryAnswers only_class_4;  // 4 as the device class is not the sixel attribute
  only_class_4.device_attributes = std::vector<int>{4};
  QueryAnswers wezterm;
  wezterm.version = "WezTerm 20240203";
  QueryAnswers none;
  struct Case {
    std::map<std::string, std::string> env;
    QueryAnswers answers;
    // An input: whether tmux lets sequences through. The field wrapped below is the expected
    // result, which can be false even when this is true, as in the screen case.
    bool passthrough;
    Protocol protocol;
    bool wrapped;
  };
  // Some rows differ in one input to pin down a rule. Inside tmux with KITTY_WINDOW_ID set,
  // passthrough decides between wrapped kitty graphics and plain 256-colour symbols. Sixel
  // reported inside tmux is used without wrapping, and under screen even a positive kitty answer
  // leads to basic symbols.
  const Case cases[] = {
      {{{"TERM", "xterm-kitty"}}, kitty_ok, false, Protocol::kitty, false},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}},
       none,
       false,
       Protocol::iterm2,
       false},
      {{{"TERM", "xterm-256color"}}, wezterm, false, Protocol::iterm2, false},
      {{{"TERM", "xterm"}}, sixel, false, Protocol::sixel, false},
      {{{"TERM", "xterm"}}, only_class_4, false, Protocol::symbols_basic, false},
      {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       vt100,
       false,
       Protocol::symbols_truecolor,
       false},
      {{{"TERM", "xterm-256color"}}, vt100, false, Protocol::symbols_256, false},
      {{{"TERM", "vt100"}}, none, false, Protocol::symbols_basic, false},
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"KITTY_WINDOW_ID", "1"}},
       none,
       true,
       Protocol::kitty,
       true},
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"KITTY_WINDOW_ID", "1"}},
       none,
       false,
       Protocol::symbols_256,
       false},
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"LC_TERMINAL", "iTerm2"}},
       none,
       true,
       Protocol::iterm2,
       true},
      {{{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}}, sixel, false, Protocol::sixel, false},
      {{{"TERM", "screen"}, {"STY", "1.pts"}}, kitty_ok, true, Protocol::symbols_basic, false},
  };
  for (const Case& c : cases) {
    const TerminalCapabilities got = choose_capabilities(env_of(c.env), c.answers, c.passthrough);
    // The message shows the value of the variable whose name sorts first, which need not be TERM.
    // A new row needs at least one variable, since begin() of an empty map must not be
    // dereferenced.
    EXPECT_EQ(got.protocol, c.protocol)
        << c.env.begin()->second << " " << protocol_name(got.protocol);
    EXPECT_EQ(got.passthrough, c.wrapped);
  }
}

TEST(Layout, FitsCentredIntegerWhenItCanSmoothWhenSmall) {
  struct Case {
    TerminalSize size;
    PixelSize cell;
    Protocol protocol;
    // Width and height are in pixels, column and row in cells counted from zero. For symbols a
    // pixel is one cell wide and half a cell high.
    int width, height, column, row;
  };
  // Offsets are half the spare cells, rounded down. In the first row 1280 pixels take 128 of 160
  // columns, leaving 16 on each side. In the third, 23 usable rows of 20 give 460 pixels, 460 * 4
  // / 3 gives 613, and that covers 62 columns, so (80 - 62) / 2 = 9.
  const Case cases[] = {
      // 1600 x 980 usable (the last row kept free): scale 2.
      {{160, 50, PixelSize{1600, 1000}}, {10, 20}, Protocol::sixel, 1280, 960, 16, 0},
      // kitty may use the last row; 1000 x 600: scale 1, centred.
      {{100, 30, PixelSize{1000, 600}}, {10, 20}, Protocol::kitty, 640, 480, 18, 3},
      // Smaller than 640 x 480: shrink keeping 4:3.
      {{80, 24, PixelSize{800, 480}}, {10, 20}, Protocol::sixel, 613, 460, 9, 0},
      {{80, 24, PixelSize{800, 480}}, {10, 20}, Protocol::kitty, 640, 480, 8, 0},
      // Symbols: one cell is two pixels high; 80 x 24 cells of 10 x 20.
      {{80, 24, std::nullopt}, {10, 20}, Protocol::symbols_256, 64, 48, 8, 0},
      {{200, 50, std::nullopt}, {10, 20}, Protocol::symbols_truecolor, 133, 100, 33, 0},
  };
  for (const Case& c : cases) {
    const Layout l = compute_layout(640, 480, c.size, c.cell, c.protocol);
    EXPECT_EQ(l.width, c.width) << protocol_name(c.protocol) << " " << c.size.columns;
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.where.column, c.column);
    EXPECT_EQ(l.where.row, c.row);
    // Whatever the scale, the cells covered must stay inside the terminal, including a last column
    // or row that is only partly filled.
    EXPECT_LE(l.where.row + l.where.rows, c.size.rows);
    EXPECT_LE(l.where.column + l.where.columns, c.size.columns);
  }
}

// The mask with 7 keeps each pixel a valid colour number from 0 to 7. At (14, 10), for example, 2
// ^ 2 ^ 1 gives 1, the last term being 140 / 97.
Frame test_frame() {
  Frame f;
  f.width = 640;
  f.height = 480;
  f.pixels.resize(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      f.pixels[static_cast<std::size_t>(y * 640 + x)] =
          static_cast<std::uint8_t>(((x / 7) ^ (y / 5) ^ (x * y / 97)) & 7);
  return f;
}

TEST(Scaling, IntegerFactorsRepeatPixelsAndShrinkAverages) {
  const Frame f = test_frame();
  const ScaledImage twice = scale_frame(f, 1280, 960, false);
  ASSERT_TRUE(twice.is_indexed);
  // Both steps are odd, so the samples fall on the first and the second copy of doubled pixels
  // alike, without visiting all of them.
  for (int y = 0; y < 960; y += 7)
    for (int x = 0; x < 1280; x += 3)
      ASSERT_EQ(twice.indexed[static_cast<std::size_t>(y * 1280 + x)], f.at(x / 2, y / 2));
  Frame halves;  // columns alternately black and white
  halves.width = 4;
  halves.height = 2;
  halves.pixels = {0, 7, 0, 7, 0, 7, 0, 7};
  const ScaledImage half = scale_frame(halves, 2, 1, false);
  ASSERT_FALSE(half.is_indexed);
  // The one source block here is 2 x 2 with two black and two white pixels; their mean of 127.5
  // rounds up to 128. Grey is none of the eight colours, so this result cannot be indexed.
  EXPECT_EQ(half.pixel(0, 0), (Rgb{128, 128, 128}));
  // With true the result must stay within the eight colours. Black and white tie at two pixels
  // each, and the expected answer is white, 7.
  const ScaledImage exact = scale_frame(halves, 2, 1, true);
  ASSERT_TRUE(exact.is_indexed);
  EXPECT_EQ(exact.indexed, (std::vector<std::uint8_t>{7, 7}));
}

std::uint32_t rgb_of(std::uint8_t colour) {
  const Rgb c = colour_rgb(colour);
  return (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
}

TEST(Encodings, KittyPayloadIsAnExactIndexedPng) {
  const ScaledImage image = scale_frame(test_frame(), 1280, 960, false);
  const std::string seq = kitty_sequence(encode_png(image), false);
  // Reassemble the base64 payload from its chunks.
  std::string payload;
  std::size_t at = 0;
  int chunks = 0;
  while ((at = seq.find("\x1b_G", at)) != std::string::npos) {
    const std::size_t semi = seq.find(';', at);
    const std::size_t end = seq.find("\x1b\\", semi);
    ASSERT_LE(end - semi - 1, 4096U);
    payload += seq.substr(semi + 1, end - semi - 1);
    ++chunks;
    at = end;
  }
  EXPECT_GT(chunks, 1);
  // rfind with position 0 tests for a prefix. Only the first chunk carries the full set of keys;
  // m=1 announces more chunks and m=0 marks the last.
  EXPECT_EQ(seq.rfind("\x1b_Ga=T,f=100,q=2,C=1,m=1;", 0), 0U);
  EXPECT_NE(seq.find("\x1b_Gm=0;"), std::string::npos);
  // Decode base64 by round trip through our encoder's inverse, done here independently.
  std::string png;
  // Each character adds six bits, and a byte is taken off as soon as eight are there. For "Zg==",
  // Z is 25 and g is 32, so value is 1632 with 12 bits; shifting right by 4 gives 102, the letter
  // f, and the padding ends the loop.
  int bits = 0, value = 0;
  for (char ch : payload) {
    if (ch == '=') break;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    value = (value << 6) | static_cast<int>(alphabet.find(ch));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      png += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png(png);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, 1280);
  ASSERT_EQ(decoded->height, 960);
  for (int y = 0; y < 960; ++y)
    for (int x = 0; x < 1280; ++x)
      ASSERT_EQ(decoded->at(x, y), rgb_of(image.indexed[static_cast<std::size_t>(y * 1280 + x)]))
          << x << "," << y;
}

TEST(Encodings, Iterm2AndTmuxWrapping) {
  // Nine bytes, matching size=9 below: the size counts the raw data, not its base64 text. The
  // sequences only carry the bytes, so no real PNG is needed.
  const std::string png = "\x89PNG fake";
  EXPECT_EQ(iterm2_sequence(png, 640, 480, false),
            "\x1b]1337;File=inline=1;size=9;width=640px;height=480px;preserveAspectRatio=0:" +
                base64_encode(png) + "\a");
  EXPECT_EQ(tmux_wrap("\x1b_Ga=d\x1b\\"), "\x1bPtmux;\x1b\x1b_Ga=d\x1b\x1b\\\x1b\\");
  const std::string wrapped = kitty_sequence(png, true);
  EXPECT_EQ(wrapped.rfind("\x1bPtmux;\x1b\x1b_Ga=T,f=100,q=2,C=1,m=0;", 0), 0U);
  struct B64 {
    std::string in, out;
  };
  // Covers input lengths that leave zero, one and two bytes over after groups of three, and bytes
  // above 0x7F, which must not be sign-extended.
  for (const B64& c : {B64{"", ""}, B64{"f", "Zg=="}, B64{"fo", "Zm8="}, B64{"foo", "Zm9v"},
                       B64{"foobar", "Zm9vYmFy"}, B64{"\xff\xfe", "//4="}})
    EXPECT_EQ(base64_encode(c.in), c.out);
}

TEST(Encodings, SixelDecodesToTheExactFrame) {
  zirn_test::TempDir d;
  // Sixel data comes in bands of six rows. 480 and 960 divide evenly, but 301 is 50 bands and one
  // row, which tests a partly filled last band. Exact colours are asked for because the comparison
  // below reads image.indexed, which an averaged shrink would not fill.
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 960}, std::pair{401, 301}}) {
    const ScaledImage image = scale_frame(test_frame(), w, h, true);
    const std::string six = d.write("a.six", sixel_sequence(image));
    ASSERT_TRUE(zirn_test::run_command("sixel2png -i " + six + " -o " + d.file("a.png")));
    const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png_file(d.file("a.png"));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, w);
    ASSERT_EQ(decoded->height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(decoded->at(x, y), rgb_of(image.indexed[static_cast<std::size_t>(y * w + x)]))
            << w << ": " << x << "," << y;
  }
}

TEST(Encodings, SixelAtAnIntegerFactorSkipsScalingWithTheSameBytes) {
  const Frame f = test_frame();
  // The overload taking a frame and a factor must match the route through scale_frame byte for
  // byte, so either can stand in for the other.
  for (int k : {1, 2, 3})
    EXPECT_EQ(sixel_sequence(f, k), sixel_sequence(scale_frame(f, 640 * k, 480 * k, true))) << k;
}

TEST(Encodings, SymbolsUseHalfBlocksAndExactColours) {
  ScaledImage image;
  image.width = 3;
  image.height = 2;
  image.indexed = {1, 7, 0, 2, 7, 0};  // blue over red, white, black
  // Column 4 and row 2 count from zero; the cursor sequence counts from one and puts the row
  // first, hence 3;5.
  const Placement where{4, 2, 3, 1};
  // The upper pixel is the foreground of a half block and the lower one the background. Where both
  // are equal, a space with only a background is enough.
  EXPECT_EQ(symbols_sequence(image, Protocol::symbols_truecolor, where),
            "\x1b[3;5H\x1b[38;2;0;0;255;48;2;255;0;0m\xe2\x96\x80\x1b[48;2;255;255;255m "
            "\x1b[48;2;0;0;0m \x1b[0m");
  // The numbers come from the 6 x 6 x 6 colour cube, 16 + 36r + 6g + b: blue is 16 + 5 = 21 and
  // red is 16 + 180 = 196.
  EXPECT_EQ(symbols_sequence(image, Protocol::symbols_256, where),
            "\x1b[3;5H\x1b[38;5;21;48;5;196m\xe2\x96\x80\x1b[48;5;231m \x1b[48;5;16m \x1b[0m");
  // The basic colours number red 1 and blue 4, the reverse of the picture's blue 1 and red 2, so
  // colour 1 becomes 34 and colour 2 becomes 41.
  EXPECT_EQ(symbols_sequence(image, Protocol::symbols_basic, where),
            "\x1b[3;5H\x1b[34;41m\xe2\x96\x80\x1b[47m \x1b[40m \x1b[0m");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// tmux answers whether it lets pixel protocols through: a private tmux server, asked
// the way zirn asks from inside it.
TEST(Tmux, PassthroughSettingIsRead) {
  if (!zirn_test::run_command("command -v tmux >/dev/null 2>&1")) GTEST_SKIP() << "no tmux";
  zirn_test::TempDir d;
  const std::string socket = d.file("tmux.sock");
  // A socket of its own and an empty configuration keep the user's tmux server and settings out of
  // the result.
  const std::string tmux = "tmux -S " + socket + " -f /dev/null ";
  ASSERT_TRUE(zirn_test::run_command(tmux + "new-session -d -s zirn 'sleep 30'"));
  ::setenv("TMUX", (socket + ",1,0").c_str(), 1);
  // TMUX now names the private socket, as it would for a program inside that session, so the query
  // reaches this server. Setting both values explicitly makes the test independent of tmux's
  // default.
  for (const char* value : {"off", "on"}) {
    ASSERT_TRUE(zirn_test::run_command(tmux + "set-option -g allow-passthrough " + value));
    EXPECT_EQ(tmux_allows_passthrough(2000), std::string(value) == "on") << value;
  }
  // Stops the server, and the sleep that kept its session open, before the temporary directory
  // with the socket is removed.
  zirn_test::run_command(tmux + "kill-server");
  ::unsetenv("TMUX");
}

}  // namespace
}  // namespace platform
