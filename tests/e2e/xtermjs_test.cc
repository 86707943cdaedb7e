// zirn in xterm.js, the terminal of VS Code, JupyterLab and most web terminals: the npm
// packages @xterm/xterm and @xterm/addon-image in a page of Debian's headless Chromium,
// driven by tests/e2e/xtermjs/driver.mjs. zirn runs on a pseudo-terminal here; what it
// writes goes to the page, what the page answers comes back. A screenshot of the page
// must hold the frame pixel for pixel (sixel, with the image addon) or in exactly the
// eight colours (symbols, without it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "picture/base64.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kBackground = 0x7F7F7F;  // the page's theme

std::string base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The value of "key" in a one-line JSON message of the driver's (strings and numbers).
std::string field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size() + 3;
  if (line[start] == '"') {
    const std::size_t end = line.find('"', start + 1);
    return line.substr(start + 1, end - start - 1);
  }
  const std::size_t end = line.find_first_of(",}", start);
  return line.substr(start, end - start);
}

std::string driver_folder() { return std::string(ZIRN_SOURCE_DIR) + "/tests/e2e/xtermjs"; }

// The driver, a child with its standard input and output on pipes, and with Chromium a
// home of its own.
class Page {
 public:
  Page(int cols, int rows, bool images, const ProgramHome& home) {
    std::vector<std::string> env = home.environment();
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(to[1]);
      ::close(from[0]);
      std::vector<std::string> argv{"node", driver_folder() + "/driver.mjs", std::to_string(cols),
                                    std::to_string(rows), images ? "1" : "0"};
      std::vector<char*> args, envp;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      for (std::string& v : env) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~Page() {
    if (in_ >= 0) {
      send("{\"quit\":true}");
      ::close(in_);
    }
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !eventually([this] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  void send(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return;
  }
  void write(std::string_view bytes) {
    send("{\"write\":\"" + picture::base64_encode(bytes) + "\"}");
  }
  [[nodiscard]] int fd() const { return out_; }
  // The next whole line it wrote, if one is there within the timeout.
  std::optional<std::string> line(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buf[65536];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Box picture_box(const RgbImage& shot) {
  Box b;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (shot.at(x, y) != kBackground) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

struct Case {
  const char* what;
  bool images;
  std::vector<std::string> env;
  bool exact_frame;  // sixel: the frame pixel for pixel; else symbols in the eight colours
};

void show_in_xtermjs(const Case& c) {
  if (!run_command("command -v node >/dev/null && test -x /usr/bin/chromium && test -d " +
                   driver_folder() + "/node_modules/@xterm/addon-image"))
    GTEST_SKIP() << "node, chromium and the npm packages come with scripts/install-deps --tests";
  TempDir d;
  const std::string picture = read_file(samples_dir() + "/testcard.pic");
  d.write("card.pic", picture);
  constexpr int kCols = 100, kRows = 30;
  const ProgramHome home;
  Page page(kCols, kRows, c.images, home);
  const std::optional<std::string> ready = page.line(kPatience);
  if (!ready || ready->find("\"ready\"") == std::string::npos)
    GTEST_SKIP() << "Chromium did not start here";
  std::vector<std::string> env = home.env();
  env.insert(env.end(), c.env.begin(), c.env.end());
  env.emplace_back("PATH=/usr/bin:/bin");
  PtyProcess zirn({zirn_binary(), "card.pic"},
                  {.cwd = d.path(), .rows = kRows, .cols = kCols, .env = env});
  // Bytes both ways until the picture is drawn: what zirn writes to the page, what the
  // page answers to zirn.
  std::size_t sent = 0;
  auto forward = [&] {
    if (zirn.output().size() > sent) {
      page.write(std::string_view(zirn.output()).substr(sent));
      sent = zirn.output().size();
    }
  };
  auto pump = [&](milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && !done()) {
      zirn.pump(milliseconds(20));
      forward();
      while (const std::optional<std::string> l = page.line(milliseconds(20)))
        if (const std::string data = field(*l, "data"); !data.empty())
          zirn.send(base64_decode(data));
    }
    return done();
  };
  ASSERT_TRUE(pump(kPatience, [&] {
    return zirn.output().find("\x1b]2;card.pic") != std::string::npos;
  })) << c.what;
  // Then until zirn waits for its key, every reply read: the picture is out, all of it
  // passed on to the page, which takes each write in turn before the screenshot.
  ASSERT_TRUE(pump(kPatience, [&] {
    if (!zirn.waits_for_key()) return false;
    forward();
    return true;
  })) << c.what;
  const std::string shot = d.file("shot.png");
  page.send("{\"shot\":\"" + shot + "\"}");
  std::optional<std::string> done;
  while ((done = page.line(kPatience)) && done->find("\"shot\"") == std::string::npos) {
  }
  ASSERT_TRUE(done) << c.what;
  const std::optional<RgbImage> image = decode_png_file(shot);
  ASSERT_TRUE(image) << c.what;
  const Box box = picture_box(*image);
  if (c.exact_frame) {
    ASSERT_EQ(box.x1 - box.x0 + 1, 640) << c.what;
    ASSERT_EQ(box.y1 - box.y0 + 1, 480) << c.what;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        ASSERT_EQ(image->at(box.x0 + x, box.y0 + y), colour_hex(frame_colour(picture, x, y)))
            << c.what << " " << x << "," << y;
  } else {
    ASSERT_GT(box.x1 - box.x0, 300) << c.what;
    std::set<std::uint32_t> eight;
    for (int colour = 0; colour < 8; ++colour) eight.insert(colour_hex(colour));
    int other = 0;
    for (int y = box.y0; y <= box.y1; ++y)
      for (int x = box.x0; x <= box.x1; ++x) other += eight.count(image->at(x, y)) == 0;
    // Glyph edges are antialiased against the cell's background: a few pixels at most.
    EXPECT_LT(other, (box.x1 - box.x0) * (box.y1 - box.y0) / 100) << c.what;
  }
  zirn.send("\r");
  EXPECT_TRUE(pump(kPatience, [&] { return !zirn.running(); })) << c.what;
}

TEST(XtermJs, WithTheImageAddonSixelIsPixelExact) {
  show_in_xtermjs({"xterm.js with the image addon", true, {"TERM=xterm-256color"}, true});
}

TEST(XtermJs, AsVsCodeRunsItSixelIsPixelExact) {
  show_in_xtermjs({"VS Code",
                   true,
                   {"TERM=xterm-256color", "TERM_PROGRAM=vscode", "COLORTERM=truecolor"},
                   true});
}

TEST(XtermJs, WithoutTheImageAddonSymbolsAreInTheEightColours) {
  show_in_xtermjs({"xterm.js without images", false, {"TERM=xterm-256color"}, false});
}

}  // namespace
}  // namespace zirn_test
