// A picture written while it is still being encoded: the built viewer on a
// pseudo-terminal, for every pixel protocol and the symbols. The bytes that arrive for
// each of many pictures are those the protocol's writer makes for the frame in one
// piece; and a key, SIGINT or SIGTERM that comes while a picture is on its way (the
// terminal not reading, the viewer held in the middle of a write) still leaves the
// terminal as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "picture/format.h"
#include "protocols/writer.h"
#include "terminal/detect.h"
#include "terminal/drawing_pipe.h"
#include "terminal/layout.h"
#include "terminal/strip_deflater.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

using protocols::Protocol;

const std::string kLeaveText = "\x1b[2J\x1b[H\x1b[?25h\x1b[?1049l\x1b[23;0t";
const std::string kKittyDelete = "\x1b_Ga=d,d=A,q=2\x1b\\";
const std::string kStringTerminator = "\x1b\\";
constexpr terminal::PixelSize kSixelLimit{4000, 4000};  // as the sixel terminal answers
// More than a pseudo-terminal holds written and not yet read (Linux: about 64 KiB).
constexpr std::size_t kUnreadBytes = 128 * 1024;

struct Terminal {
  const char* what;
  Protocol protocol;
  std::vector<std::string> env;
  std::string replies;   // to the first queries
  std::string geometry;  // to a sixel terminal's second question, with its attributes
  std::string start;     // how the picture's own bytes begin
};

const Terminal kTerminals[] = {
    {"kitty",
     Protocol::kitty,
     {"TERM=xterm-kitty"},
     "\x1b_Gi=31;OK\x1b\\\x1b[?62;c",
     "",
     "\x1b_Ga=T"},
    {"sixel",
     Protocol::sixel,
     {"TERM=xterm"},
     "\x1b[?63;1;2;4;22c",
     "\x1b[?2;0;4000;4000S\x1b[?63;1;2;4;22c",
     "\x1bP;1q"},
    {"iterm2",
     Protocol::iterm2,
     {"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"},
     "\x1b[?62;c",
     "",
     "\x1b]1337;File="},
    {"symbols",
     Protocol::symbols_truecolor,
     {"TERM=xterm-256color", "COLORTERM=truecolor"},
     "\x1b[?62;c",
     "",
     ""},
};

// What closes a picture a key cut short: the string terminator, and for kitty an empty
// last chunk, quiet, that ends the transmission.
std::string close_cut_short(const Terminal& t) {
  return kStringTerminator +
         (t.protocol == Protocol::kitty ? std::string("\x1b_Gm=0,q=2;\x1b\\") : std::string());
}

std::string noise(std::uint32_t seed) {
  std::string out(picture::kPictureBytes, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245U + 12345U;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

class Stream : public ::testing::Test {
 protected:
  // zirn on a 160 x 50 terminal of 10 x 20 pixel cells, its queries answered.
  std::unique_ptr<PtyProcess> start(const Terminal& t, const std::vector<std::string>& names,
                                    int scale = 1) {
    std::vector<std::string> argv{zirn_binary()};
    argv.insert(argv.end(), names.begin(), names.end());
    std::vector<std::string> env = home.env();
    env.insert(env.end(), t.env.begin(), t.env.end());
    env.emplace_back("PATH=/usr/bin:/bin");
    auto p = std::make_unique<PtyProcess>(argv, PtyOptions{.cwd = dir.path(),
                                                           .rows = 50 * scale,
                                                           .cols = 160 * scale,
                                                           .xpixels = 1600 * scale,
                                                           .ypixels = 1000 * scale,
                                                           .env = env});
    EXPECT_TRUE(p->wait_for_text("\x1b[c", kPatience)) << t.what;
    p->send(t.replies);
    if (!t.geometry.empty()) {
      EXPECT_TRUE(p->wait_for_text("\x1b[?2;1;0S\x1b[c", kPatience)) << t.what;
      p->send(t.geometry);
    }
    return p;
  }
  // What the protocol's writer makes for a picture file in one piece, as the screen lays
  // it out on that terminal and makes the writer (kitty's PNG deflated in strips).
  std::string drawing(const Terminal& t, const std::string& file, int scale = 1) {
    const picture::Frame frame = picture::screen_frame(
        picture::decode_picture({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}));
    terminal::QueryAnswers answers;
    if (t.protocol == Protocol::sixel) answers.sixel_limit = kSixelLimit;
    const terminal::Layout layout = terminal::compute_layout(
        frame.width, frame.height,
        terminal::TerminalSize{160 * scale, 50 * scale,
                               terminal::PixelSize{1600 * scale, 1000 * scale}},
        terminal::PixelSize{10, 20}, t.protocol, terminal::picture_limit(t.protocol, answers));
    return protocols::make_picture_writer(t.protocol, &deflater)
        ->draw(frame, layout.width, layout.height, layout.where);
  }
  terminal::StripDeflater deflater;
  TempDir dir;
  ProgramHome home;
};

TEST_F(Stream, EveryPictureArrivesAsTheWriterMakesItWhole) {
  std::vector<std::string> names, files;
  const std::string samples[] = {"testcard.pic", "gradient.pic", "bitorder.pic"};
  for (int i = 0; i < 15; ++i) {
    std::string file = i % 5 == 0   ? read_file(samples_dir() + "/" + samples[i / 5])
                       : i % 5 == 1 ? noise(static_cast<std::uint32_t>(i))
                                    : pattern_picture(i * 37);
    names.push_back("p" + std::to_string(i) + ".pic");
    dir.write(names.back(), file);
    files.push_back(std::move(file));
  }
  for (const Terminal& t : kTerminals) {
    auto p = start(t, names);
    std::size_t at = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string want = drawing(t, files[i]);
      ASSERT_FALSE(want.empty()) << t.what;
      ASSERT_TRUE(p->wait_for(
          [&](const std::string& o) { return o.find(want, at) != std::string::npos; }, kPatience))
          << t.what << ": picture " << i << " is not the writer's bytes";
      at = p->output().find(want, at) + want.size();
      p->send(" ");
    }
    EXPECT_EQ(p->wait_exit(kPatience), 0) << t.what;
    EXPECT_EQ(p->output().substr(at).find(t.start.empty() ? "\x1b[38;2" : t.start),
              std::string::npos)
        << t.what << ": more than the pictures drawn";
  }
}

TEST_F(Stream, AKeyOrASignalMidPictureLeavesTheTerminalAsItWas) {
  // Noise at four times the size on a large window: megabytes, far more than the
  // terminal holds unread, so the viewer is held in the middle of the picture.
  dir.write("a.pic", noise(99));
  dir.write("b.pic", noise(7));
  struct Case {
    const char* what;
    std::function<void(PtyProcess&)> act;
    int status;
    bool key;  // the sequence cut off is closed by the writer's own bytes, else the leave's
  };
  const Case cases[] = {
      {"return", [](PtyProcess& p) { p.send("\r"); }, 0, true},
      {"ctrl-c", [](PtyProcess& p) { p.send("\x03"); }, 128 + SIGINT, false},
      {"sigint", [](PtyProcess& p) { p.signal(SIGINT); }, 128 + SIGINT, false},
      {"sigterm", [](PtyProcess& p) { p.signal(SIGTERM); }, 128 + SIGTERM, false},
  };
  for (const Terminal& t : {kTerminals[0], kTerminals[1]}) {
    const std::string first = drawing(t, noise(99), 2), whole = drawing(t, noise(7), 2);
    for (const Case& c : cases) {
      auto p = start(t, {"a.pic", "b.pic"}, 2);
      const termios before = p->initial_mode();
      ASSERT_TRUE(p->wait_for_text(first, kPatience)) << t.what << " " << c.what;
      // The first picture whole, then the second begun and not read: the viewer is held
      // in the middle of its write, the picture far larger than what the terminal holds.
      const std::size_t first_end = p->output().size();
      ASSERT_GT(whole.size(), kUnreadBytes) << t.what;
      p->send(" ");
      ASSERT_TRUE(eventually([&] {
        const std::optional<SystemCall> call = asleep_in(p->pid());
        return call && writes(*call);
      })) << t.what
          << " " << c.what << ": not held writing the second picture";
      c.act(*p);
      EXPECT_EQ(p->wait_exit(kPatience), c.status) << t.what << " " << c.what;
      const std::string& out = p->output();
      const std::string erase = t.protocol == Protocol::kitty ? kKittyDelete : "\x1b[2J";
      const std::size_t prepared = out.find(whole.substr(0, 64), first_end);
      ASSERT_NE(prepared, std::string::npos) << t.what << " " << c.what;
      // Cut short, by a key as by a signal: the sequence closed, then the leave bytes,
      // and nothing after them.
      const std::string close = c.key ? close_cut_short(t) : kStringTerminator;
      const std::string tail = close + erase + kLeaveText;
      ASSERT_GE(out.size(), tail.size());
      EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << t.what << " " << c.what;
      EXPECT_EQ(out.find(kLeaveText), out.size() - kLeaveText.size()) << t.what << " " << c.what;
      EXPECT_LT(out.size() - prepared, whole.size() + tail.size()) << t.what << " " << c.what;
      termios after{};
      tcgetattr(p->slave(), &after);
      EXPECT_EQ(after.c_lflag, before.c_lflag) << t.what << " " << c.what;
      EXPECT_EQ(after.c_iflag, before.c_iflag) << t.what << " " << c.what;
      EXPECT_EQ(after.c_oflag, before.c_oflag) << t.what << " " << c.what;
    }
  }
}

// How many bytes a pseudo-terminal holds written and not yet read, in the mode the tests
// give it: what a picture cut short may still deliver after the key, since the viewer
// cannot take back what the kernel holds.
std::size_t pseudo_terminal_holds() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  termios t{};
  ::tcgetattr(slave, &t);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(slave, F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  std::size_t held = 0;
  for (ssize_t n; (n = ::write(slave, block.data(), block.size())) > 0;)
    held += static_cast<std::size_t>(n);
  ::close(slave);
  ::close(master);
  return held;
}

// A slow link to the terminal: the pseudo-terminal read at kLinkBytesPerSecond, a piece
// every 10 ms. The pauses are the link's speed, not a wait for an event.
constexpr std::size_t kLinkBytesPerSecond = 64 * 1024;
std::string read_slowly(int master, const std::function<bool(const std::string&)>& done,
                        std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<char> buf(kLinkBytesPerSecond / 100);
  while (!done(got) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pollfd pf{master, POLLIN, 0};
    if (::poll(&pf, 1, 0) <= 0) continue;
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// Over a slow link a key cuts the picture on its way short: Return ends the run and any
// other key shows the next picture, within one write of the viewer's after the key (what
// the terminal's kernel side holds still comes), the sequence cut off closed, so the
// terminal reads what follows as after a whole picture.
TEST_F(Stream, OverASlowLinkAKeyCutsThePictureShortWithinOneWrite) {
  const std::string black(picture::kPictureBytes, '\0');
  dir.write("a.pic", black);
  dir.write("b.pic", noise(5));
  dir.write("c.pic", black);
  const std::size_t holds = pseudo_terminal_holds();
  ASSERT_GT(holds, 0U);
  constexpr std::size_t kUnderWay = 32 * 1024;  // of the second picture, before the key
  for (const Terminal& t : {kTerminals[0], kTerminals[1]}) {
    const std::string first = drawing(t, black, 2), second = drawing(t, noise(5), 2);
    // Far more than what may still come after the key: the cut is seen.
    ASSERT_GT(second.size(), 2 * (kUnderWay + holds + terminal::DrawingPipe::kLargestWrite))
        << t.what;
    for (const std::string key : {"\r", " "}) {
      const std::string what = std::string(t.what) + (key == "\r" ? " return" : " space");
      auto p = start(t, {"a.pic", "b.pic", "c.pic"}, 2);
      ASSERT_TRUE(p->wait_for_text(first, kPatience)) << what;
      p->clear_output();
      p->send(" ");
      // The second picture under way, the viewer held in its write by the link.
      const std::string second_begins = second.substr(0, 64);
      std::string got = read_slowly(
          p->master(),
          [&](const std::string& o) {
            const std::size_t at = o.find(second_begins);
            return at != std::string::npos && o.size() - at >= kUnderWay;
          },
          kPatience);
      const std::size_t begun = got.find(second_begins);
      ASSERT_NE(begun, std::string::npos) << what;
      const std::size_t at_key = got.size();
      p->send(key);
      const std::string close = close_cut_short(t);
      got += read_slowly(
          p->master(), [&](const std::string& o) { return o.find(close) != std::string::npos; },
          kPatience);
      const std::size_t cut = got.find(close, at_key);
      ASSERT_NE(cut, std::string::npos) << what << ": the picture was not cut short";
      // Up to the cut, the picture's own bytes; after the key, no more of them than the
      // kernel held and one write.
      EXPECT_EQ(got.compare(begun, cut - begun, second, 0, cut - begun), 0) << what;
      EXPECT_LE(cut - at_key, holds + terminal::DrawingPipe::kLargestWrite) << what;
      if (key == " ") {
        const std::string next = drawing(t, black, 2);
        ASSERT_TRUE(p->wait_for(
            [&](const std::string& o) { return (got + o).find(next, cut) != std::string::npos; },
            kPatience))
            << what;
        got += p->output();
        // What follows the close is the next picture: its title first.
        EXPECT_EQ(got.find("\x1b]2;c.pic", cut + close.size()), cut + close.size()) << what;
        p->send("\r");
      }
      EXPECT_EQ(p->wait_exit(kPatience), 0) << what;
      if (key == "\r") {
        got += p->output();
        const std::string erase = t.protocol == Protocol::kitty ? kKittyDelete : "\x1b[2J";
        EXPECT_EQ(got.substr(cut), close + erase + kLeaveText) << what;
      }
    }
  }
}

}  // namespace
}  // namespace zirn_test
