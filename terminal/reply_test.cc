// Parsing terminal replies: every prefix of a reply needs more, the whole is complete,
// garbage is invalid, and keys around replies stay keys in order.
#include "terminal/reply.h"

#include <gtest/gtest.h>

#include "terminal/detect.h"

namespace terminal {
namespace {

TEST(Replies, EveryPrefixNeedsMoreAndTheWholeIsComplete) {
  struct Case {
    std::string bytes;
    ReplyKind kind;
    std::string text;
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
      {"\x1bP1$r0;38:2::1:2:3m\x1b\\", ReplyKind::status_string, "0;38:2::1:2:3m", {1}},
      {"\x1bP0$r\x1b\\", ReplyKind::status_string, "", {0}},
  };
  for (const Case& c : cases) {
    for (std::size_t n = 0; n < c.bytes.size(); ++n)
      EXPECT_EQ(parse_reply(c.bytes.substr(0, n)).status, ParseStatus::need_more)
          << n << " of " << c.bytes.substr(1);
    const ParseResult r = parse_reply(c.bytes + "trailing keys");
    ASSERT_EQ(r.status, ParseStatus::complete) << c.bytes.substr(1);
    EXPECT_EQ(r.length, c.bytes.size());
    EXPECT_EQ(r.reply.kind, c.kind);
    EXPECT_EQ(r.reply.text, c.text);
    EXPECT_EQ(r.reply.numbers, c.numbers);
  }
}

TEST(Replies, GarbageIsInvalid) {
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
  for (const std::string& g : garbage)
    EXPECT_EQ(parse_reply(g).status, ParseStatus::invalid) << g.substr(1, 40);
}

TEST(Replies, ParameterLimitsHoldAtTheLimit) {
  auto params = [](int n, const std::string& digits) {
    std::string s = "\x1b[?";
    for (int i = 0; i < n; ++i) s += (i ? ";" : "") + digits;
    return s + "c";
  };
  EXPECT_EQ(parse_reply(params(1, "12345")).status, ParseStatus::complete);
  EXPECT_EQ(parse_reply(params(1, "123456")).status, ParseStatus::invalid);
  EXPECT_EQ(parse_reply(params(16, "1")).status, ParseStatus::complete);
  EXPECT_EQ(parse_reply(params(17, "1")).status, ParseStatus::invalid);
  // The 16th ';' already rules it out: no waiting for more of a reply that cannot be.
  EXPECT_EQ(parse_reply(params(17, "1").substr(0, 3 + 2 * 16)).status, ParseStatus::invalid);
  EXPECT_EQ(parse_reply(std::string(kMaxReplyPayload, 'a').insert(0, "\x1b_G") + "\x1b\\").status,
            ParseStatus::complete);
}

TEST(Replies, KittyErrorMeansNoGraphicsAndSizesAreHeightThenWidth) {
  ReplyCollector c([](std::uint8_t) {});
  c.feed("\x1b_Gi=31;ENOENT:unsupported\x1b\\\x1b[4;480;640t\x1b[6;17;8t\x1b[?62c");
  EXPECT_EQ(c.answers().kitty_graphics, false);
  EXPECT_EQ(c.answers().window_pixels, (PixelSize{640, 480}));
  EXPECT_EQ(c.answers().cell_pixels, (PixelSize{8, 17}));
  for (const auto& [reply, exact] :
       {std::pair{"\x1bP1$r0;38:2::1:2:3m\x1b\\", true},
        std::pair{"\x1bP1$r38;2;1;2;3m\x1b\\", true},
        std::pair{"\x1bP1$r0;38:2:1:2:3m\x1b\\", true},
        std::pair{"\x1bP1$r0;38;5;16m\x1b\\", false},
        std::pair{"\x1bP1$r0;38:2::1:2:4m\x1b\\", false}, std::pair{"\x1bP0$r\x1b\\", false}}) {
    ReplyCollector probe([](std::uint8_t) {});
    probe.feed(reply);
    EXPECT_EQ(probe.answers().direct_colour, exact) << reply + 1;
  }
  ReplyCollector other([](std::uint8_t) {});
  other.feed("\x1b_Gi=7;OK\x1b\\");  // not our query's id: not an answer
  EXPECT_FALSE(other.answers().kitty_graphics.has_value());
}

TEST(Replies, KeysAroundRepliesStayKeysInOrder) {
  std::string keys;
  ReplyCollector c([&](std::uint8_t k) { keys += static_cast<char>(k); });
  const std::string stream = std::string("ab") + "\x1b_Gi=31;OK\x1b\\" + "c" + "\x1b" + "x" +
                             "\x1bP>|kitty(0.26)\x1b\\" + "\x1b[6;18;9t" + "\x1b[?62;4c" + "d";
  for (char ch : stream) c.feed(std::string_view(&ch, 1));  // one byte at a time
  c.finish();
  EXPECT_EQ(keys, "abc\x1bxd");
  EXPECT_TRUE(c.done());
  EXPECT_EQ(c.answers().kitty_graphics, true);
  EXPECT_EQ(c.answers().version, "kitty(0.26)");
  EXPECT_EQ(c.answers().cell_pixels, (PixelSize{9, 18}));
  ASSERT_TRUE(c.answers().device_attributes);
  EXPECT_EQ(*c.answers().device_attributes, (std::vector<int>{62, 4}));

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

}  // namespace
}  // namespace terminal
