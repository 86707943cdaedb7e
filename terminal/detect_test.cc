// Detection: the protocol chosen from the environment and the terminal's answers.
#include "terminal/detect.h"

#include <gtest/gtest.h>

#include <map>

namespace terminal {
namespace {

// Checks which ways to draw come out of made-up environments and terminal answers, with no
// terminal involved. env_of turns a map of variables into EnvironmentHints by giving
// environment_hints a lookup over that map instead of the process environment. The hints then go
// into ways_to_draw with a QueryAnswers and the passthrough flag. The first test is a table that
// looks at the best way and at the kind of the last one; the second compares whole lists, where
// order, tmux wrapping and size limits count too.
EnvironmentHints env_of(const std::map<std::string, std::string>& vars) {
  // A name missing from the map gives nullptr, as getenv does for an unset variable. The lambda
  // holds its own copy of the map, so the c_str() pointers stay valid as long as the lambda does.
  return environment_hints([vars](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

// The answers are built once and shared by the rows, so changing one affects each row that names
// it. A field left alone stays an empty optional, meaning no reply came, which is not the same as
// false.
TEST(Detection, ChoosesTheBestProtocol) {
  QueryAnswers kitty_ok;
  kitty_ok.kitty_graphics = true;
  kitty_ok.device_attributes = std::vector<int>{62, 22};
  QueryAnswers sixel;
  // The first number is the device class and the rest are attributes: the 4 after 63 offers sixel,
  // while the 4 that opens {4, 1, 2} below is a class and does not.
  sixel.device_attributes = std::vector<int>{63, 1, 2, 4, 6};
  QueryAnswers vt100;
  vt100.device_attributes = std::vector<int>{1, 2};
  QueryAnswers only_class_4;  // 4 as the device class is not the sixel attribute
  only_class_4.device_attributes = std::vector<int>{4};
  QueryAnswers class_4_with_others;  // 4 first, then other attributes: still no sixel
  class_4_with_others.device_attributes = std::vector<int>{4, 1, 2};
  QueryAnswers kitty_error;
  kitty_error.kitty_graphics = false;
  kitty_error.device_attributes = std::vector<int>{62, 22};
  QueryAnswers xterm_version;  // xterm answers XTVERSION: it has shown 24-bit colour for years
  xterm_version.version = "XTerm(379)";
  xterm_version.device_attributes = std::vector<int>{1, 2};
  QueryAnswers reads_back;  // the colour probe came back exactly
  // With TERM xterm this is enough for 24-bit symbols, but the row with TMUX set expects only 256
  // colours from the same answers.
  reads_back.direct_colour = true;
  reads_back.device_attributes = std::vector<int>{62, 22};
  QueryAnswers rounds_it;  // the probe came back as something else
  // After a rounded probe the rows expect no 24-bit colour and TERM settles the rest: xterm gives
  // symbols_basic, xterm-256color gives symbols_256.
  rounds_it.direct_colour = false;
  rounds_it.version = "tmux 3.3a";
  rounds_it.device_attributes = std::vector<int>{62, 22};
  QueryAnswers wezterm;
  wezterm.version = "WezTerm 20240203";
  // Not even device attributes came, so the environment decides alone. TERM xterm-kitty with this
  // gives kitty; with vt100, whose attributes came without a kitty reply, it gives symbols_basic.
  QueryAnswers none;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    QueryAnswers answers;
    bool passthrough;
    Protocol protocol;
    // The through_tmux expected of the first way. Sixel inside tmux expects false, since tmux
    // draws it itself.
    bool wrapped;
  };
  const Case cases[] = {
      {"kitty answers graphics",
       {{"TERM", "xterm-kitty"}},
       kitty_ok,
       false,
       Protocol::kitty,
       false},
      {"iTerm2 by TERM_PROGRAM",
       {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}},
       none,
       false,
       Protocol::iterm2,
       false},
      {"WezTerm by its version",
       {{"TERM", "xterm-256color"}},
       wezterm,
       false,
       Protocol::iterm2,
       false},
      {"sixel in the attributes", {{"TERM", "xterm"}}, sixel, false, Protocol::sixel, false},
      {"class 4 alone is no sixel",
       {{"TERM", "xterm"}},
       only_class_4,
       false,
       Protocol::symbols_basic,
       false},
      {"class 4 among others is no sixel",
       {{"TERM", "xterm"}},
       class_4_with_others,
       false,
       Protocol::symbols_basic,
       false},
      {"kitty says no: 256 colours",
       {{"TERM", "xterm-256color"}},
       kitty_error,
       false,
       Protocol::symbols_256,
       false},
      {"COLORTERM truecolor",
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       vt100,
       false,
       Protocol::symbols_truecolor,
       false},
      {"COLORTERM 24bit",
       {{"TERM", "xterm"}, {"COLORTERM", "24bit"}},
       vt100,
       false,
       Protocol::symbols_truecolor,
       false},
      {"TERM of a direct-colour terminfo: 256 colours",
       {{"TERM", "xterm-direct"}},
       vt100,
       false,
       Protocol::symbols_256,
       false},
      {"a VT100 with 256-colour TERM",
       {{"TERM", "xterm-256color"}},
       vt100,
       false,
       Protocol::symbols_256,
       false},
      {"plain vt100", {{"TERM", "vt100"}}, none, false, Protocol::symbols_basic, false},
      {"XTerm's version: 24-bit",
       {{"TERM", "xterm"}},
       xterm_version,
       false,
       Protocol::symbols_truecolor,
       false},
      {"the colour read back: 24-bit",
       {{"TERM", "xterm"}},
       reads_back,
       false,
       Protocol::symbols_truecolor,
       false},
      {"the colour rounded: basic",
       {{"TERM", "xterm"}},
       rounds_it,
       false,
       Protocol::symbols_basic,
       false},
      {"the colour rounded, 256-colour TERM",
       {{"TERM", "xterm-256color"}},
       rounds_it,
       false,
       Protocol::symbols_256,
       false},
      {"tmux reading the colour back",
       {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}},
       reads_back,
       false,
       Protocol::symbols_256,
       false},
      {"kitty's TERM, no answer in time",
       {{"TERM", "xterm-kitty"}},
       none,
       false,
       Protocol::kitty,
       false},  // nothing came in time
      {"kitty's TERM, a VT100's answer",
       {{"TERM", "xterm-kitty"}},
       vt100,
       false,
       Protocol::symbols_basic,
       false},
      {"tmux in kitty with passthrough",
       {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"KITTY_WINDOW_ID", "1"}},
       none,
       true,
       Protocol::kitty,
       true},
      {"tmux in kitty without passthrough",
       {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"KITTY_WINDOW_ID", "1"}},
       none,
       false,
       Protocol::symbols_256,
       false},
      {"tmux in iTerm2 with passthrough",
       {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"LC_TERMINAL", "iTerm2"}},
       none,
       true,
       Protocol::iterm2,
       true},
      {"tmux over sixel",
       {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}},
       sixel,
       false,
       Protocol::sixel,
       false},
      {"GNU screen by its TERM alone, without STY",
       {{"TERM", "screen.xterm-256color"}},
       kitty_ok,
       true,
       Protocol::symbols_256,
       false},
      {"TERM screen inside tmux is tmux's",
       {{"TERM", "screen"}, {"TMUX", "/tmp/x,1,0"}},
       sixel,
       false,
       Protocol::sixel,
       false},
      {"GNU screen never wraps",
       {{"TERM", "screen"}, {"STY", "1.pts"}},
       kitty_ok,
       true,
       Protocol::symbols_basic,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WayToDraw> ways = ways_to_draw(env_of(c.env), c.answers, c.passthrough);
    // front() and back() need a non-empty list. A failed ASSERT leaves the whole test, so later
    // rows would not run, whereas the EXPECT checks below let the loop go on.
    ASSERT_FALSE(ways.empty());
    const WayToDraw& got = ways.front();
    EXPECT_EQ(got.protocol, c.protocol) << protocol_name(got.protocol);
    EXPECT_EQ(got.through_tmux, c.wrapped);
    EXPECT_TRUE(is_symbols(ways.back().protocol)) << "symbols last: they never fail";
  }
}

// Compares full lists, so a way that is missing, extra or out of order fails even when the best
// one is right. Each colour level brings the lower ones after it: 24-bit, then 256, then basic.
TEST(Detection, TheWaysToDrawGoDownFromTheBest) {
  QueryAnswers xterm;  // sixel, names itself XTerm: 24-bit symbols, and 1000 x 1000 at most
  xterm.version = "XTerm(379)";
  xterm.device_attributes = std::vector<int>{63, 1, 2, 4, 6};
  QueryAnswers kitty;
  kitty.kitty_graphics = true;
  kitty.version = "kitty(0.35.2)";
  kitty.device_attributes = std::vector<int>{62, 22};
  QueryAnswers wezterm;  // iTerm2 images and sixel: iTerm2's first
  wezterm.version = "WezTerm 20240203-110809-5046fc22";
  wezterm.device_attributes = std::vector<int>{65, 4, 6, 18, 22};
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    QueryAnswers answers;
    bool passthrough;
    std::vector<WayToDraw> ways;
  };
  // Expected on xterm's sixel entry only, because that terminal names itself XTerm and answered no
  // limit. WezTerm's sixel entry has none, as its version does not say XTerm.
  const PixelSize xterm_limit{1000, 1000};
  // In the tmux case no 24-bit entry is expected, as neither COLORTERM nor an answer speaks for
  // it, and only the kitty entry goes through tmux.
  for (const Case& c : std::vector<Case>{
           {"xterm with sixel",
            {{"TERM", "xterm"}},
            xterm,
            false,
            {{Protocol::sixel, false, xterm_limit},
             {Protocol::symbols_truecolor, false, {}},
             {Protocol::symbols_256, false, {}},
             {Protocol::symbols_basic, false, {}}}},
           {"kitty",
            {{"TERM", "xterm-kitty"}},
            kitty,
            false,
            {{Protocol::kitty, false, {}},
             {Protocol::symbols_truecolor, false, {}},
             {Protocol::symbols_256, false, {}},
             {Protocol::symbols_basic, false, {}}}},
           {"WezTerm: iTerm2 images, then sixel",
            {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "WezTerm"}},
            wezterm,
            false,
            {{Protocol::iterm2, false, {}},
             {Protocol::sixel, false, {}},
             {Protocol::symbols_truecolor, false, {}},
             {Protocol::symbols_256, false, {}},
             {Protocol::symbols_basic, false, {}}}},
           {"kitty through tmux",
            {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/x,1,0"}, {"KITTY_WINDOW_ID", "1"}},
            QueryAnswers{},
            true,
            {{Protocol::kitty, true, {}},
             {Protocol::symbols_256, false, {}},
             {Protocol::symbols_basic, false, {}}}},
       }) {
    SCOPED_TRACE(c.what);
    // The defaulted == of WayToDraw covers protocol, through_tmux and limit, and an empty limit
    // equals only another empty one, so a stray limit fails here.
    EXPECT_EQ(ways_to_draw(env_of(c.env), c.answers, c.passthrough), c.ways);
  }
}

}  // namespace
}  // namespace terminal
