// Parsing terminal replies: every prefix of a reply needs more, the whole is complete,
// garbage is invalid, and keys around replies stay keys in order.
#include "terminal/reply.h"

#include <gtest/gtest.h>

#include "terminal/detect.h"

namespace terminal {
namespace {

TEST(Replies, EveryPrefixNeedsMoreAndTheWholeIsComplete) {
  // For CSI replies text stays empty and numbers hold the parameters without the leading 4 or 6 of
  // a size report. For string replies it is text that counts, and numbers is filled only for a
  // status string.
  struct Case {
    std::string bytes;
    ReplyKind kind;
    std::string text;
    std::vector<int> numbers;
  };
  // The last case has exactly 16 parameters, the most that numbers_of accepts, and 12345 has
  // exactly the 5 digits allowed.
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
      {"\x1b[?2;0;2000;2000S", ReplyKind::graphics_attributes, "", {2, 0, 2000, 2000}},
      {"\x1b[?12345;2c", ReplyKind::device_attributes, "", {12345, 2}},
      {"\x9b?62;4c", ReplyKind::device_attributes, "", {62, 4}},
      {"\x1b[?1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16c",
       ReplyKind::device_attributes,
       "",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Case& c : cases) {
    // Starting at 0 includes the empty buffer, which also needs more. For a string reply the
    // longest prefix ends in the ESC of its terminator, where the parser cannot yet tell ST from a
    // new sequence.
    for (std::size_t n = 0; n < c.bytes.size(); ++n)
      EXPECT_EQ(parse_reply(c.bytes.substr(0, n)).status, ParseStatus::need_more)
          << n << " of " << c.bytes.substr(1);
    // The bytes after the reply must not change it: parsing stops at the byte that ends the
    // sequence, so the length leaves the rest for the caller to read.
    const ParseResult r = parse_reply(c.bytes + "trailing keys");
    // The message skips the introducer, so that a terminal showing the failure does not take it as
    // the start of the sequence.
    ASSERT_EQ(r.status, ParseStatus::complete) << c.bytes.substr(1);
    EXPECT_EQ(r.length, c.bytes.size());
    EXPECT_EQ(r.reply.kind, c.kind);
    EXPECT_EQ(r.reply.text, c.text);
    EXPECT_EQ(r.reply.numbers, c.numbers);
  }
}

// Invalid means that the first byte is a key and the rest is to be read anew. A letter fails at
// once and ESC x at its second byte, while the CSI forms fail only at their final byte, which is
// neither c nor t and follows no private marker.
TEST(Replies, KeysAreNotSequences) {
  // What a user types: letters, Alt-x, an arrow key, a function key, ED from a paste.
  for (const char* keys : {"x", "\x1bx", "\x1b[A", "\x1b[15~", "\x1b[1;5D", "\x1b[2J"})
    EXPECT_EQ(parse_reply(keys).status, ParseStatus::invalid) << keys + 1;
}

TEST(Replies, AnyControlStringOrReplyFormIsDroppedWhole) {
  // Replies nobody asked for, or malformed: each is one sequence of kind `other`, never
  // keys, however long or odd.
  struct Case {
    const char* what;
    std::string bytes;
    // ESC P a b c is 5 bytes: the ESC that follows could be half of ST, and only the [ after it
    // shows that the string had ended before that ESC. In the last case the second ESC cannot
    // belong to a CSI sequence, which ends it after 7 bytes.
    std::size_t length;  // of the sequence when it is cut short; 0: all of `bytes`
  };
  // One byte over the limit, counted after the >| marker, is enough: the reply keeps kind other
  // and no text.
  const std::string long_version = "\x1bP>|" + std::string(kMaxReplyPayload + 1, 'v') + "\x1b\\";
  const std::vector<Case> cases = {
      {"four numbers to t", "\x1b[4;480;800;0t", 0},
      {"a private t", "\x1b[?1;2t", 0},
      {"another report", "\x1b[5;1;2t", 0},
      {"device attributes of 17 numbers", "\x1b[?1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17c", 0},
      {"a six-digit number", "\x1b[?123456c", 0},
      {"secondary device attributes", "\x1b[>41;379;0c", 0},
      {"a mouse report, pressed", "\x1b[<0;10;20M", 0},
      {"a mouse report, released", "\x1b[<0;10;20m", 0},
      {"8-bit CSI", "\x9b>1;2c", 0},
      {"an APC that is not kitty's", "\x1b_X\x1b\\", 0},
      {"an OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", 0},
      {"an 8-bit DCS ended by 8-bit ST", "\x90+r544e\x9c", 0},
      {"XTVERSION over 1024 bytes", long_version, 0},
      {"XTVERSION with a control byte",
       "\x1bP>|a\x01"
       "b\x1b\\",
       0},
      {"a string cut by CAN", "\x1bPabc\x18", 0},
      {"a string cut by a new sequence", "\x1bPabc\x1b[?62c", 5},
      {"device attributes cut short", "\x1b[?62;4\x1b[?62c", 7},
  };
  for (const Case& c : cases) {
    const ParseResult r = parse_reply(c.bytes + "k");
    // A length of 0 would be no possible result for a complete sequence, so it can stand for the
    // whole of the bytes.
    const std::size_t length = c.length > 0 ? c.length : c.bytes.size();
    ASSERT_EQ(r.status, ParseStatus::complete) << c.what;
    EXPECT_EQ(r.reply.kind, ReplyKind::other) << c.what;
    EXPECT_EQ(r.length, length) << c.what;
    // Nothing is reported before the sequence has ended, even when its content already rules out a
    // known reply. Stopping short of the length matters for the whole sequences, which are
    // complete at exactly that length.
    for (std::size_t n = 1; n < length; ++n)
      ASSERT_EQ(parse_reply(c.bytes.substr(0, n)).status, ParseStatus::need_more)
          << c.what << ", " << n << " bytes";
  }
}

TEST(Replies, ALongOrMalformedReplyIsDroppedWholeAndLeavesNoKeys) {
  // However long a reply runs, and however it comes in pieces, not one of its bytes is a
  // key: only the keys typed around it are.
  struct Case {
    const char* what;
    std::string reply;
  };
  // The loop stops at 301 bytes and the final c makes 302. That leaves 299 bytes of parameters,
  // over kMaxCsiBytes, so the sequence is dropped before its numbers are even read.
  std::string many_attributes = "\x1b[?62";
  while (many_attributes.size() < 300) many_attributes += ";4";
  many_attributes += "c";
  // The case ending in A depends on its length: up to 256 parameter bytes it would be keys, beyond
  // that it is dropped. The minus signs count as intermediate bytes, which keep a report from
  // being taken as a size.
  const Case cases[] = {
      {"device attributes of 300 bytes", many_attributes},
      {"a report of 300 bytes, no private marker", "\x1b[4;" + std::string(300, '1') + "t"},
      {"a CSI sequence of 300 bytes with a key's final byte",
       "\x1b[" + std::string(300, '1') + "A"},
      {"a report with negative numbers", "\x1b[4;-5;-5t"},
      {"a cell size with a minus", "\x1b[6;-20;10t"},
      {"a DCS of 3 MiB", "\x1bP>|" + std::string(std::size_t{3} << 20, 'v') + "\x1b\\"},
      {"an OSC of 2 MiB ended by BEL",
       "\x1b]11;" + std::string(std::size_t{2} << 20, 'x') + "\x07"},
      {"an APC of 1 MiB and one byte",
       "\x1b_G" + std::string((std::size_t{1} << 20) + 1, 'x') + "\x1b\\"},
  };
  for (const Case& c : cases) {
    // The a shows that keys before the reply get out, and the b that the collector is back to
    // reading keys right after the terminator.
    const std::string stream = "a" + c.reply + "b";
    const ParseResult r = parse_reply(c.reply + "b");
    ASSERT_EQ(r.status, ParseStatus::complete) << c.what;
    EXPECT_EQ(r.reply.kind, ReplyKind::other) << c.what;
    EXPECT_EQ(r.length, c.reply.size()) << c.what;
    // The sizes put the cuts at different places, inside introducers, payloads and terminators;
    // the last one feeds the stream in a single call.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{65536}, stream.size()}) {
      if (piece == 1 && stream.size() > 100000) continue;  // byte by byte: the fuzzer's
      std::string keys;
      ReplyCollector collector([&](std::uint8_t k) { keys += static_cast<char>(k); });
      for (std::size_t at = 0; at < stream.size(); at += piece)
        collector.feed(std::string_view(stream).substr(at, piece));
      collector.finish();
      EXPECT_EQ(keys, "ab") << c.what << ", in pieces of " << piece;
    }
  }
  // A report with negative numbers is no size.
  ReplyCollector negative([](std::uint8_t) {});
  // The device attributes at the end are well formed, so the malformed reports before them must
  // have been closed properly for the collector to go on.
  negative.feed("\x1b[4;-5;-5t\x1b[6;-20;10t\x1b[?62c");
  EXPECT_FALSE(negative.answers().window_pixels);
  EXPECT_FALSE(negative.answers().cell_pixels);
  // What is held of a long reply cut off by a deadline, handed on, is still no key when
  // its rest comes.
  ReplyCollector first([](std::uint8_t) {});
  // The collector keeps the first 2047 bytes and overwrites the last place with each new byte, so
  // the ESC at the end survives although most of the payload does not.
  first.feed("\x1bP>|" + std::string(5000, 'v') + "\x1b");
  const std::string held = first.take_pending();
  EXPECT_LE(held.size(), kMaxKeptBytes);
  std::string keys;
  ReplyCollector second([&](std::uint8_t k) { keys += static_cast<char>(k); });
  // Feeding the held bytes brings the second collector to the same state, waiting after an ESC
  // inside a string. The backslash then ends the string and k is a key. Had the last byte been
  // lost, the string would run on and swallow the k as well.
  second.feed(held);
  second.feed("\\k");
  EXPECT_EQ(keys, "k");
}

TEST(Replies, AByteStreamGivesTheSameKeysAndAnswersFedWholeOrByteByByte) {
  // Random streams of keys, replies, fragments and 8-bit bytes: how they arrive in pieces
  // never changes what they mean.
  const std::vector<std::string> pieces = {"a",
                                           "\x1b",
                                           "[",
                                           "?",
                                           "62;4c",
                                           "\x1b[4;480;640t",
                                           "\x1b_Gi=31;OK\x1b\\",
                                           "\x9b",
                                           "\xc3\x9b",
                                           "\x1bP>|kitty(1)\x1b\\",
                                           "\x07",
                                           "\x1b\\",
                                           "\x1b[A",
                                           "]",
                                           "P",
                                           "\x18",
                                           "\x1b[?2;0;9;9S",
                                           "x",
                                           "\xe2\x96\x80",
                                           ";"};
  // A fixed seed gives the same streams on every run, so a failing round number can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // The product wraps modulo 2^32, which is well defined for an unsigned type.
    seed = seed * 1103515245 + 12345;
    // The upper bits are used because the low bits of such a generator repeat after very short
    // periods.
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    for (int i = 0; i < 30; ++i) stream += pieces[next() % pieces.size()];
    std::string whole_keys, split_keys;
    ReplyCollector whole([&](std::uint8_t k) { whole_keys += static_cast<char>(k); });
    ReplyCollector split([&](std::uint8_t k) { split_keys += static_cast<char>(k); });
    whole.feed(stream);
    // The view points at the loop variable and is valid only during the call, which is enough
    // because the collector copies what it holds back.
    for (char ch : stream) split.feed(std::string_view(&ch, 1));
    // Both collectors must be finished before comparing, since a stream may end in a lone ESC,
    // which becomes a key only then.
    whole.finish();
    split.finish();
    ASSERT_EQ(split_keys, whole_keys) << round;
    ASSERT_EQ(split.answers().device_attributes, whole.answers().device_attributes) << round;
    ASSERT_EQ(split.answers().version, whole.answers().version) << round;
    ASSERT_EQ(split.answers().sixel_limit, whole.answers().sixel_limit) << round;
    // The value is 0x1C, which no piece contains, so it could appear among the keys only if the
    // collector had made it up.
    for (char k : whole_keys) ASSERT_NE(k, '\x1b' + 1) << "never a stray byte";
  }
}

TEST(Replies, KittyErrorMeansNoGraphicsAndSizesAreHeightThenWidth) {
  ReplyCollector c([](std::uint8_t) {});
  c.feed("\x1b_Gi=31;ENOENT:unsupported\x1b\\\x1b[4;480;640t\x1b[6;17;8t\x1b[?62c");
  // An empty optional does not equal false, so this also requires that an answer came.
  EXPECT_EQ(c.answers().kitty_graphics, false);
  EXPECT_EQ(c.answers().window_pixels, (PixelSize{640, 480}));
  EXPECT_EQ(c.answers().cell_pixels, (PixelSize{8, 17}));
  // The accepted forms differ in separators and in the empty colour space field, which
  // reads_back_probe steps over. The 38;5;16 form fails on its second field and 1:2:4 on its last
  // number, while the refusal carries the number 0. All three must give false, not an empty
  // answer.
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
  // The ESC before x is held until x shows that no sequence follows; then both come out as keys,
  // in that order.
  const std::string stream = std::string("ab") + "\x1b_Gi=31;OK\x1b\\" + "c" + "\x1b" + "x" +
                             "\x1bP>|kitty(0.26)\x1b\\" + "\x1b[6;18;9t" + "\x1b[?62;4c" + "d";
  for (char ch : stream) c.feed(std::string_view(&ch, 1));  // one byte at a time
  c.finish();
  EXPECT_EQ(keys, "abc\x1bxd");
  // Device attributes are what sets done, yet the d after them is still delivered: the collector
  // goes on sorting bytes.
  EXPECT_TRUE(c.done());
  EXPECT_EQ(c.answers().kitty_graphics, true);
  EXPECT_EQ(c.answers().version, "kitty(0.26)");
  EXPECT_EQ(c.answers().cell_pixels, (PixelSize{9, 18}));
  // Stops the test here if the answer is missing, since the next line dereferences it.
  ASSERT_TRUE(c.answers().device_attributes);
  EXPECT_EQ(*c.answers().device_attributes, (std::vector<int>{62, 4}));

  // A UTF-8 character's continuation byte is no 8-bit introducer, even when what follows
  // would complete a reply: U+011B is C4 9B, and 9B is CSI.
  for (const std::string typed : {"\xc4\x9b"
                                  "c",
                                  "\xe2\x96\x9b"
                                  "c",
                                  "\xf0\x9f\x9b\x9d"
                                  "t"}) {
    // After C4 one continuation byte is due, so 9B is passed on as a key and the count returns to
    // 0. Taken for CSI, it would have made a sequence with the c, and both would be lost.
    std::string got;
    ReplyCollector utf8([&](std::uint8_t k) { got += static_cast<char>(k); });
    for (char ch : typed) utf8.feed(std::string_view(&ch, 1));
    utf8.finish();
    EXPECT_EQ(got, typed);
  }
  // An 8-bit introducer after a complete character is one.
  std::string after;
  ReplyCollector introducer([&](std::uint8_t k) { after += static_cast<char>(k); });
  // The first 9B completes the character begun by C4. The second finds no continuation byte due,
  // so it begins a CSI sequence that runs to the c and is taken as a reply.
  introducer.feed("\xc4\x9b\x9b?62c!");
  // No finish is needed: with the sequence closed, the exclamation mark is passed on at once.
  EXPECT_EQ(after, "\xc4\x9b!");

  std::string late;
  ReplyCollector partial([&](std::uint8_t k) { late += static_cast<char>(k); });
  partial.feed("q\x1b[?6");  // the budget ran out mid-reply: dropped, never keys
  partial.finish();
  EXPECT_EQ(late, "q");
  ReplyCollector escape([&](std::uint8_t k) { late += static_cast<char>(k); });
  // Nothing comes out yet, because the next byte could still make this ESC the start of a
  // sequence.
  escape.feed("\x1b");
  escape.finish();
  // The string still holds the q from the collector before, so only the ESC is new.
  EXPECT_EQ(late, "q\x1b");
}

}  // namespace
}  // namespace terminal
