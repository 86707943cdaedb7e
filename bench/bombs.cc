// Hostile inputs (tests/support/bombs.h, and the width, cover and CPU bombs made here)
// against zirn-convert, ImageMagick and libvips's vipsthumbnail: for each, the peak
// resident memory (wait4's ru_maxrss, the largest of the process and its children: for
// zirn-convert, its decoding workers) and the wall time of each tool turning it into its
// output, every run under an address-space limit of 4 GB, a file-size limit of 2 GiB and
// a 90 s timeout (past zirn-convert's own 60 CPU-seconds), and how it ended: ok, refused
// (a failing status), killed (by a signal: the limit's failed allocation, say) or
// timeout. A cover bomb is fitted as cover by each tool. Then zirn-convert over all of
// them in one folder run, six at once, and over fifteen copies of a wide PNG named as
// pictures at the default -j. Prints the figures; never fails on one.
//   zirn_bombs_bench                  the table
//   zirn_bombs_bench --write FOLDER   only the hostile files, into FOLDER
#include "tests/support/bombs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "posix/fd_io.h"
#include "posix/unique_fd.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace {

using zirn_test::TempDir;

constexpr rlim_t kAddressSpace = 4'000'000'000;
constexpr rlim_t kFileSize = rlim_t{2} << 30;  // ImageMagick's pixel cache on disk, say
constexpr int kTimeoutSeconds = 90;

struct Outcome {
  int status = -1;         // as wait4 gives it
  bool timed_out = false;  // killed at the timeout
  bool started = false;    // false: the launcher could not run it
  double wall_s = 0;
  long max_rss_kb = 0;
};

std::string describe(const Outcome& o) {
  if (!o.started) return "not run";
  if (o.timed_out) return "timeout";
  if (WIFSIGNALED(o.status))
    return "killed (" + std::string(sigabbrev_np(WTERMSIG(o.status))) + ")";
  if (WEXITSTATUS(o.status) != 0)
    return "refused (status " + std::to_string(WEXITSTATUS(o.status)) + ")";
  return "ok";
}

bool read_exact(int fd, void* into, std::size_t size) {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Runs one shell command in a process group of its own under the limits, and what came
// of it. The command's process is the shell, which should exec the tool.
Outcome run_limited(const std::string& command) {
  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return o;
  if (pid == 0) {
    ::setpgid(0, 0);
    const rlimit space{kAddressSpace, kAddressSpace}, size{kFileSize, kFileSize};
    ::setrlimit(RLIMIT_AS, &space);
    ::setrlimit(RLIMIT_FSIZE, &size);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null > STDIN_FILENO) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    }
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  o.started = true;
  // Waits for the end without taking the status: the group is still ours to end while
  // its leader is unreaped.
  const auto deadline = start + std::chrono::seconds(kTimeoutSeconds);
  const posix::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      o.timed_out = true;
      break;
    }
    if (ended.valid()) {
      pollfd p{ended.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(5000);
    }
  }
  // The tool and whatever it started and left behind (a delegate, say).
  ::kill(-pid, SIGKILL);
  rusage usage{};
  while (::wait4(pid, &o.status, 0, &usage) < 0 && errno == EINTR) {
  }
  o.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.max_rss_kb = usage.ru_maxrss;
  return o;
}

// Runs the commands from a process of its own, forked before this one has grown: a
// child's peak memory starts at its parent's size when forked, and survives the exec.
class Launcher {
 public:
  Launcher() {
    int requests[2], replies[2];
    if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(replies[0]);
      serve(requests[0], replies[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    to_.reset(requests[1]);
    from_.reset(replies[0]);
  }
  ~Launcher() {
    to_.reset();  // the launcher's end of input: it ends
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Outcome run(const std::string& command) {
    const auto length = static_cast<std::uint32_t>(command.size());
    Outcome o;
    if (!posix::write_all(
            to_.get(), std::string_view(reinterpret_cast<const char*>(&length), sizeof length)) ||
        !posix::write_all(to_.get(), command) || !read_exact(from_.get(), &o, sizeof o))
      return Outcome{};
    return o;
  }

 private:
  static void serve(int requests, int replies) {
    for (;;) {
      std::uint32_t length = 0;
      if (!read_exact(requests, &length, sizeof length)) return;
      std::string command(length, '\0');
      if (!read_exact(requests, command.data(), command.size())) return;
      const Outcome o = run_limited(command);
      if (!posix::write_all(replies, std::string_view(reinterpret_cast<const char*>(&o), sizeof o)))
        return;
    }
  }

  pid_t pid_ = -1;
  posix::UniqueFd to_, from_;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Bomb {
  std::string label, file;
  std::function<std::string()> make;
  bool cover = false;  // fitted as cover (filled, the overflow cut off) rather than contain
};

// A black image of 16-bit samples (RGB, with alpha at 4 bands) in the format `suffix`
// names, made by the library as the encoder asks for rows.
std::string flat16(int width, int height, int bands, const std::string& suffix) {
  zirn_test::start_image_library();
  VipsImage* black = nullptr;
  VipsImage* wide = nullptr;
  VipsImage* image = nullptr;
  void* buffer = nullptr;
  std::size_t length = 0;
  const bool saved =
      vips_black(&black, width, height, "bands", bands, nullptr) == 0 &&
      vips_cast_ushort(black, &wide, nullptr) == 0 &&
      vips_copy(wide, &image, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr) == 0 &&
      vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, nullptr) == 0;
  for (VipsImage* i : {black, wide, image})
    if (i != nullptr) g_object_unref(i);
  if (!saved) throw std::runtime_error(std::string("vips save: ") + vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// A drawing of w x h units, one red rectangle over it all: too wide for the library
// (over 10,000,000 a side), it reads as a side of 1.
std::string drawing(long long w, long long h) {
  const std::string size = "width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + "\"><rect " + size +
         "\" fill=\"red\"/></svg>\n";
}

// `levels` levels of ten <use>s each of the level below, over a blurred rectangle: 10^levels
// blurs drawn, in a few hundred bytes.
std::string svg_use_chain(int levels) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"512\" height=\"480\"><defs><filter id=\"b\"><feGaussianBlur "
      "stdDeviation=\"20\"/></filter><g id=\"l0\"><rect width=\"512\" height=\"480\" "
      "fill=\"red\" filter=\"url(#b)\"/></g>";
  for (int l = 1; l <= levels; ++l) {
    svg += "<g id=\"l" + std::to_string(l) + "\">";
    for (int i = 0; i < 10; ++i) svg += "<use xlink:href=\"#l" + std::to_string(l - 1) + "\"/>";
    svg += "</g>";
  }
  return svg + "</defs><use xlink:href=\"#l" + std::to_string(levels) + "\"/></svg>\n";
}

// One filter of `count` blurs, each of the one before.
std::string svg_blur_chain(int count) {
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"480\"><filter "
      "id=\"f\">";
  for (int i = 0; i < count; ++i) svg += "<feGaussianBlur stdDeviation=\"8\"/>";
  return svg +
         "</filter><rect width=\"512\" height=\"480\" fill=\"red\" filter=\"url(#f)\"/></svg>\n";
}

// Each file named so that a folder run gives each its own output.
std::vector<Bomb> bombs(const std::string& folder) {
  using namespace zirn_test;
  const std::string jpeg = folder + "/jpeg-17300.jpg";
  return {
      {"progressive JPEG 17300 x 17300", "jpeg-17300.jpg",
       [] { return progressive_jpeg_bomb(17300, 17300); }},
      {"interlaced PNG 17000 x 17000, 16-bit RGBA", "png-17000.png",
       [] { return interlaced_png_bomb(17000, 17000); }},
      {"GIF 17000 x 17000", "gif-17000.gif", [] { return gif_bomb(17000, 17000); }},
      {"GIF 65535 x 65535", "gif-65535.gif", [] { return gif_bomb(65535, 65535); }},
      {"TIFF, one deflate strip, 17000 x 17000", "tiff-17000.tif",
       [] { return tiff_strip_bomb(17000, 17000); }},
      {"HEIF (HEVC) 12000 x 12000, flat", "heif-12000.heic",
       [] { return heif_bomb(12000, 12000); }},
      {"AVIF 12000 x 12000, flat", "avif-12000.avif", [] { return avif_bomb(12000, 12000); }},
      {"JPEG XL 8000 x 8000, flat", "jxl-8000.jxl", [] { return jxl_bomb(8000, 8000); }},
      {"SVG 20000000 x 100", "wide-svg.svg", [] { return wide_svg(20000000); }},
      {"PDF 20000000 x 100 points", "wide-pdf.pdf", [] { return wide_pdf(20000000); }},
      {"SVG naming the JPEG bomb, past 1000 bytes", "names-jpeg.svg",
       [jpeg] { return svg_naming_local_image(jpeg); }},
      {"numbers (2 x 2 matrix), 12 bytes", "numbers.txt", [] { return number_matrix(); }},
      // Read a row at a time, yet held whole by the loaders at the full width.
      {"PNG 1000000 x 300, 8-bit RGBA", "wide-png8.png",
       [] { return wide_png_bomb(1000000, 300); }},
      {"PNG 1000000 x 300, 16-bit RGBA", "wide-png16.png",
       [] { return flat16(1000000, 300, 4, ".png"); }},
      {"TIFF 145408 x 2048 RGBA, tiled deflate", "wide-tiled8.tif",
       [] {
         return encode_flat(145408, 2048, 4, 0,
                            ".tif[compression=deflate,tile,tile-width=256,tile-height=256]");
       }},
      {"TIFF 145408 x 2048 16-bit RGBA, tiled", "wide-tiled16.tif",
       [] {
         return flat16(145408, 2048, 4,
                       ".tif[compression=deflate,tile,tile-width=256,tile-height=256]");
       }},
      {"TIFF 1000000 x 300 16-bit RGBA, strips", "wide-strips16.tif",
       [] { return flat16(1000000, 300, 4, ".tif[compression=deflate,tile-height=16]"); }},
      // Cover stretches a thin image's long side 480 times.
      {"PNG 1000000 x 1 under cover", "cover-1m.png",
       [] { return encode_flat(1000000, 1, 3, 128, ".png"); }, true},
      {"PNG 5000000 x 1 under cover", "cover-5m.png",
       [] { return encode_flat(5000000, 1, 3, 128, ".png"); }, true},
      {"SVG 20000000 x 10", "thin-svg.svg", [] { return drawing(20000000, 10); }},
      // A library that aborts, and drawings that take minutes of CPU time.
      {"SVG making librsvg panic", "panic.svg", [] { return svg_that_panics(); }},
      {"SVG feTurbulence, 100000 octaves", "turbulence.svg", [] { return svg_turbulence(100000); }},
      {"SVG 6 levels of 10 <use>s over a blur", "use-chain.svg", [] { return svg_use_chain(6); }},
      {"SVG 5000 chained blurs", "blur-chain.svg", [] { return svg_blur_chain(5000); }},
  };
}

// The lines a tool wrote on its standard error, the empty ones left out, each shortened
// and the temporary folder's name taken out of it.
std::vector<std::string> lines_of(const std::string& path, const std::string& folder) {
  std::vector<std::string> lines;
  const std::string text = zirn_test::read_file(path);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    for (std::size_t f = line.find(folder); f != std::string::npos; f = line.find(folder, f))
      line.erase(f, folder.size() + 1);
    if (line.size() > 110) line = line.substr(0, 107) + "...";
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Tool {
  std::string name;
  // The command line for an input and an output folder (absolute paths), fitted as cover
  // or contain.
  std::function<std::string(const std::string& input, const std::string& out, bool cover)> command;
  bool present = true;
};

int bench(Launcher& launcher) {
  TempDir dir;
  const std::string in = dir.mkdir("in");
  const std::vector<Bomb> all = bombs(in);
  std::vector<std::string> made;  // each one's bytes; empty when it was not made
  std::string inputs;
  for (const Bomb& b : all) {
    const auto start = std::chrono::steady_clock::now();
    try {
      made.push_back(b.make());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zirn_bombs_bench: %s not made: %s\n", b.label.c_str(), e.what());
      made.emplace_back();
      continue;
    }
    std::fprintf(stderr, "made %s: %zu bytes in %.1f s\n", b.label.c_str(), made.back().size(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    inputs += ' ';
    inputs += quote(dir.write("in/" + b.file, made.back()));
  }

  const std::string zirn = quote(zirn_test::convert_binary());
  std::vector<Tool> tools{
      {"zirn-convert",
       [&](const std::string& input, const std::string& out, bool cover) {
         return zirn + (cover ? " --fit cover " : " ") + quote(input) + " " +
                quote(out + "/out.pic");
       }},
      {"ImageMagick",
       [](const std::string& input, const std::string& out, bool cover) {
         return "convert " + quote(input) +
                (cover ? " -resize 512x480^ -gravity center -extent 512x480 "
                       : " -resize 512x480 ") +
                quote(out + "/out.png");
       }},
      {"vipsthumbnail",
       [](const std::string& input, const std::string& out, bool cover) {
         return "vipsthumbnail " + quote(input) + " -s 512x480" + (cover ? " -c" : "") + " -o " +
                quote(out + "/out.png");
       }},
  };
  tools[1].present = have("convert");
  tools[2].present = have("vipsthumbnail");

  // Each run in a folder of its own, which is its home, configuration, cache and
  // temporary folder too, and where its output goes; what it says goes to a file there.
  int runs = 0;
  struct Run {
    Outcome outcome;
    std::vector<std::string> said;  // its standard error
  };
  auto run = [&](const std::function<std::string(const std::string& home)>& command) {
    const std::string name = "run" + std::to_string(runs++);
    const std::string home = dir.mkdir(name);
    dir.mkdir(name + "/tmp");
    const std::string err = home + "/stderr";
    const std::string line = "cd " + quote(home) + " && export HOME=" + quote(home) +
                             " XDG_CONFIG_HOME=" + quote(home + "/.config") +
                             " XDG_CACHE_HOME=" + quote(home + "/.cache") +
                             " TMPDIR=" + quote(home + "/tmp") +
                             " MAGICK_TEMPORARY_PATH=" + quote(home + "/tmp") + " && exec " +
                             command(home) + " >/dev/null 2>" + quote(err);
    Run r{launcher.run(line), lines_of(err, dir.path())};
    // Whatever it left, gone before the next run: the disk is shared.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return r;
  };

  std::printf("hostile inputs: each run under a 4 GB address-space limit, %d s at most\n",
              kTimeoutSeconds);
  std::printf("%-42s %9s  %-13s  %-20s %9s %8s\n", "input", "bytes", "tool", "result", "peak MiB",
              "wall s");
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Bomb& b = all[i];
    if (made[i].empty()) {
      std::printf("%-42s %9s  (not made)\n", b.label.c_str(), "-");
      continue;
    }
    bool first = true;
    for (const Tool& t : tools) {
      const std::string label = first ? b.label : "";
      const std::string size = first ? std::to_string(made[i].size()) : "";
      first = false;
      if (!t.present) {
        std::printf("%-42s %9s  %-13s  missing: scripts/install-deps --bench\n", label.c_str(),
                    size.c_str(), t.name.c_str());
        continue;
      }
      const Run r =
          run([&](const std::string& home) { return t.command(in + "/" + b.file, home, b.cover); });
      const Outcome& o = r.outcome;
      std::printf("%-42s %9s  %-13s  %-20s %9.1f %8.2f\n", label.c_str(), size.c_str(),
                  t.name.c_str(), describe(o).c_str(), static_cast<double>(o.max_rss_kb) / 1024.0,
                  o.wall_s);
      std::fflush(stdout);
      if (!r.said.empty()) notes.push_back(b.file + ", " + t.name + ": " + r.said.front());
    }
  }
  std::printf("\nwhat each said first (standard error):\n");
  for (const std::string& n : notes) std::printf("  %s\n", n.c_str());

  // All of them in one folder run, six at once.
  const std::string batch = dir.mkdir("batch");
  const Run r = run([&](const std::string&) { return zirn + " -j 6 -d " + quote(batch) + inputs; });
  std::size_t written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(batch))
    if (entry.is_regular_file()) ++written;
  std::printf("\nzirn-convert -j 6 -d over all %zu: %s, peak %.1f MiB, %.2f s wall, %zu written\n",
              all.size(), describe(r.outcome).c_str(),
              static_cast<double>(r.outcome.max_rss_kb) / 1024.0, r.outcome.wall_s, written);
  for (const std::string& line : r.said) std::printf("  %s\n", line.c_str());

  // Fifteen copies of the wide PNG named as pictures, at the default -j: the loader held
  // 1.4 GB for each, and such a batch was killed for want of memory with nothing written.
  const auto wide =
      std::find_if(all.begin(), all.end(), [](const Bomb& b) { return b.file == "wide-png8.png"; });
  if (wide != all.end() && !made[static_cast<std::size_t>(wide - all.begin())].empty()) {
    const std::string pics = dir.mkdir("pics"), out = dir.mkdir("pngs");
    std::string copies;
    for (int i = 0; i < 15; ++i) {
      const std::string name = "pics/wide" + std::to_string(i) + ".pic";
      dir.write(name, made[static_cast<std::size_t>(wide - all.begin())]);
      copies += ' ';
      copies += quote(dir.file(name));
    }
    const Run c = run([&](const std::string&) { return zirn + " -q -d " + quote(out) + copies; });
    written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out))
      if (entry.is_regular_file()) ++written;
    std::printf(
        "zirn-convert -d over 15 copies of the 1000000 x 300 PNG named .pic: %s, peak %.1f "
        "MiB, %.2f s wall, %zu written\n",
        describe(c.outcome).c_str(), static_cast<double>(c.outcome.max_rss_kb) / 1024.0,
        c.outcome.wall_s, written);
    for (const std::string& line : c.said) std::printf("  %s\n", line.c_str());
  }
  return 0;
}

// Writes the files into an existing folder, none of them there yet: each new and whole,
// or not at all.
int write_only(const std::string& folder) {
  std::vector<Bomb> all = bombs(std::filesystem::absolute(folder).string());
  if (!std::filesystem::is_directory(folder)) {
    std::fprintf(stderr, "zirn_bombs_bench: %s: not a folder\n", folder.c_str());
    return 2;
  }
  for (const Bomb& b : all)
    if (std::filesystem::symlink_status(folder + "/" + b.file).type() !=
        std::filesystem::file_type::not_found) {
      std::fprintf(stderr, "zirn_bombs_bench: %s/%s is there already\n", folder.c_str(),
                   b.file.c_str());
      return 2;
    }
  int status = 0;
  for (const Bomb& b : all) {
    const std::string path = folder + "/" + b.file;
    std::string bytes;
    try {
      bytes = b.make();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zirn_bombs_bench: %s not made: %s\n", b.label.c_str(), e.what());
      status = 1;
      continue;
    }
    const posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid() || !posix::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
      std::fprintf(stderr, "zirn_bombs_bench: %s: %s\n", path.c_str(), std::strerror(errno));
      if (fd.valid()) ::unlink(path.c_str());
      status = 1;
      continue;
    }
    std::printf("%s  %zu bytes  %s\n", path.c_str(), bytes.size(), b.label.c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write") return write_only(argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: zirn_bombs_bench [--write FOLDER]\n");
    return 2;
  }
  // A launcher gone away makes a request fail, not end the run.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Launcher launcher;  // first, while this process is small
    return bench(launcher);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zirn_bombs_bench: %s\n", e.what());
  }
  return 0;
}
