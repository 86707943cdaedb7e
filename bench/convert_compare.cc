// zirn-convert against ImageMagick doing the same steps, in one run:
//   image -> raw picture: 48 photograph-like 1024 x 768 JPEGs, fitted into 512 x 480 on
//     black and dithered to the eight colours (ImageMagick: mogrify -resize 512x480
//     -background black -gravity center -extent 512x480 -dither FloydSteinberg -remap
//     eight-colours.png), time per picture, wall and CPU, both on all cores as they run;
//   the quality of the dithering: each result and the source (fitted in linear light)
//     blurred as an eye would at a distance (a Gaussian of 1.5 pixels in linear light),
//     then the mean difference, in linear light and in sRGB values;
//   a 24-megapixel photo (6000 x 4000 JPEG) to a raw picture: wall time and peak memory
//     against ImageMagick doing the same and libvips's own vipsthumbnail making a
//     512 x 480 thumbnail;
//   raw -> PNG: one picture per run (beside the viewer showing the same file, one per
//     run), and a batch of 1,000 pictures on all cores;
//   the floor for one big photo: the 24-megapixel JPEG, without a profile and with a
//     Display P3 one, against vipsthumbnail in the same run, runs taken in turn and the
//     medians compared: wall and CPU ratios against `vipsthumbnail -s 512x480 -e srgb`
//     (the profile honoured, shrunk on load, gamma-encoded) and against the same with
//     --linear (linear light too, but then without shrink on load);
//   parallel efficiency of a batch: (time at -j 1) / (time at -j P) / P at P = all
//     cores, for 200 photograph-like JPEGs to pictures and 1,000 pictures to PNG.
//   against another build (--against, that build's zirn-convert): the 24-megapixel photo
//     and 200 JPEGs of 1024 x 768 at -j 15, each started directly and through `sh -c`,
//     the two builds in turn each round; median wall times and their ratio.
// Prints the figures; never fails on one.
//   zirn_convert_compare [--against OTHER_BUILD/zirn-convert]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/mix.h"
#include "convert/result.h"
#include "images/image_in.h"
#include "imaging/dither.h"
#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

extern char** environ;

namespace {

using zirn_test::TempDir;

constexpr int kImages = 48;
constexpr int kBatch = 1000;

struct Timing {
  double wall_s = 0, cpu_s = 0;
  int status = -1;
};

// Runs a shell command; its wall time and the CPU time of it and its children.
Timing timed(const std::string& command) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  const auto start = std::chrono::steady_clock::now();
  Timing t;
  t.status = std::system(command.c_str());
  t.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& v) {
    return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6;
  };
  t.cpu_s = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
            seconds(before.ru_stime);
  return t;
}

// The median of a list of figures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each command run `rounds` times, the commands in turn each round (so that a busy
// moment of the machine falls on all of them alike); each one's median wall and CPU.
// `prepare`, when given, runs before each command, untimed.
std::vector<Timing> medians(const std::vector<std::string>& commands, int rounds,
                            const std::string& prepare = "") {
  std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
  std::vector<int> status(commands.size(), 0);
  for (int r = 0; r < rounds; ++r)
    for (std::size_t c = 0; c < commands.size(); ++c) {
      if (!prepare.empty()) (void)std::system(prepare.c_str());
      const Timing t = timed(commands[c]);
      wall[c].push_back(t.wall_s);
      cpu[c].push_back(t.cpu_s);
      if (t.status != 0) status[c] = t.status;
    }
  std::vector<Timing> out;
  for (std::size_t c = 0; c < commands.size(); ++c)
    out.push_back({median(wall[c]), median(cpu[c]), status[c]});
  return out;
}

struct Measured {
  double wall_s = 0;
  long max_rss_kb = 0;
  int status = -1;
};

// Runs a shell command under GNU time, and its wall time and peak memory. (A child
// forked from this process would count this process's pages as its own peak.)
Measured measured(const std::string& command) {
  TempDir scratch;
  const std::string rss = scratch.file("rss");
  const Timing t = timed("/usr/bin/time -q -f %M -o " + rss + " " + command);
  Measured m;
  m.wall_s = t.wall_s;
  m.status = t.status;
  m.max_rss_kb = std::atol(zirn_test::read_file(rss).c_str());
  return m;
}

// Linear light of a picture's colours, 512 x 480 x 3.
std::vector<float> picture_light(const std::vector<std::uint8_t>& colours) {
  std::vector<float> light;
  light.reserve(colours.size() * 3);
  for (std::uint8_t c : colours) {
    const picture::Rgb rgb = picture::colour_rgb(c);
    light.insert(light.end(), {rgb.r / 255.0f, rgb.g / 255.0f, rgb.b / 255.0f});
  }
  return light;
}

std::vector<float> blur(const std::vector<float>& in, int w, int h, double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel;
  float sum = 0;
  for (int k = -radius; k <= radius; ++k) {
    kernel.push_back(static_cast<float>(std::exp(-k * k / (2 * sigma * sigma))));
    sum += kernel.back();
  }
  for (float& k : kernel) k /= sum;
  std::vector<float> tmp(in.size()), out(in.size());
  // Every index is within the image (x, y clamped), so never negative.
  auto at = [&](int x, int y) {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
            static_cast<std::size_t>(x)) *
           3;
  };
  auto tap = [&](int k) { return kernel[static_cast<std::size_t>(k + radius)]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (int k = -radius; k <= radius; ++k)
          s += tap(k) * in[at(std::clamp(x + k, 0, w - 1), y) + static_cast<std::size_t>(c)];
        tmp[at(x, y) + static_cast<std::size_t>(c)] = s;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        float s = 0;
        for (int k = -radius; k <= radius; ++k)
          s += tap(k) * tmp[at(x, std::clamp(y + k, 0, h - 1)) + static_cast<std::size_t>(c)];
        out[at(x, y) + static_cast<std::size_t>(c)] = s;
      }
  return out;
}

float encode_srgb(float linear) {
  const float l = std::clamp(linear, 0.0f, 1.0f);
  return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
}

struct Difference {
  double linear = 0, srgb = 0;  // mean absolute difference per channel, 0-255
};

Difference difference(const std::vector<float>& a, const std::vector<float>& b) {
  Difference d;
  for (std::size_t i = 0; i < a.size(); ++i) {
    d.linear += std::abs(a[i] - b[i]);
    d.srgb += std::abs(encode_srgb(a[i]) - encode_srgb(b[i]));
  }
  d.linear *= 255.0 / static_cast<double>(a.size());
  d.srgb *= 255.0 / static_cast<double>(a.size());
  return d;
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

namespace {

// The machine's own ceiling for a batch: a loop of arithmetic on one variable, once on
// one thread and then on every core at once, each thread the same loop. No memory beyond
// one cache line a thread, no lock, no file: what slows the many against the one is the
// cores themselves (a virtual machine's cores sharing their host's, a clock that drops
// when all run). Efficiency = one thread's time / all threads' time; median of 3 each.
struct Ceiling {
  double one_s = 0, all_s = 0;
};
Ceiling compute_ceiling(int cores) {
  const auto loop = [] {
    volatile std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < 200'000'000; ++i) sum = sum + i * i;
  };
  const auto timed_threads = [&loop](int n) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(loop);
    for (std::thread& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> one, all;
  for (int r = 0; r < 3; ++r) {
    one.push_back(timed_threads(1));
    all.push_back(timed_threads(cores));
  }
  return {median(one), median(all)};
}

// Runs `argv` as this process's child, no shell between; its wall time (the CPU time is
// not read: a figure beside a shell's would count the shell).
double wall_direct(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// This build's zirn-convert beside another's on the two runs a user waits for most: one
// big photo, and a batch at -j 15. Each started directly and through a shell, which
// stays as the converter's parent (the converter's own start differs between the two).
void against(const std::string& other) {
  TempDir dir;
  const std::string ours = zirn_test::convert_binary();
  const std::string photo = dir.write(
      "big.jpg", zirn_test::encode_image({6000, 4000, 3, false,
                                          [](int x, int y, int b) {
                                            return zirn_bench::photo_value(1, x / 6, y / 5, b);
                                          }},
                                         ".jpg[Q=90]"));
  constexpr int kPhotos = 200;
  std::vector<std::string> photos;
  photos.reserve(kPhotos);
  for (int i = 0; i < kPhotos; ++i)
    photos.push_back(
        dir.write("in/photo" + std::to_string(i) + ".jpg",
                  zirn_test::encode_image(
                      {1024, 768, 3, false,
                       [i](int x, int y, int b) { return zirn_bench::photo_value(i, x, y, b); }},
                      ".jpg[Q=90]")));
  const std::string out = dir.file("out");
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program
    int rounds;
  };
  std::vector<std::string> batch = {"-q", "-j", "15", "-d", out};
  batch.insert(batch.end(), photos.begin(), photos.end());
  const std::vector<Case> cases = {{"24-megapixel JPEG", {"-q", photo, dir.file("big.pic")}, 15},
                                   {"200 JPEGs at -j 15", batch, 7}};
  std::printf("this build against %s: median wall ms of runs taken in turn\n", other.c_str());
  std::printf("run                 started    this   other   ratio\n");
  for (const Case& c : cases) {
    // [0 this build, 1 the other][0 directly, 1 through sh -c]
    std::array<std::array<std::vector<double>, 2>, 2> wall;
    for (int r = 0; r < c.rounds; ++r)
      for (std::size_t via_shell = 0; via_shell < 2; ++via_shell)
        for (std::size_t which = 0; which < 2; ++which) {
          // Into an empty folder each time: removing the last run's outputs is not the
          // converter's work.
          (void)std::system(("rm -rf " + quote(out) + " && mkdir " + quote(out)).c_str());
          std::vector<std::string> argv = {which == 0 ? ours : other};
          argv.insert(argv.end(), c.args.begin(), c.args.end());
          if (via_shell != 0) {
            std::string line;
            for (const std::string& a : argv) {
              if (!line.empty()) line += ' ';
              line += quote(a);
            }
            argv = {"/bin/sh", "-c", line};
          }
          wall.at(which).at(via_shell).push_back(wall_direct(argv));
        }
    for (std::size_t via_shell = 0; via_shell < 2; ++via_shell) {
      const double mine = median(wall[0].at(via_shell)), theirs = median(wall[1].at(via_shell));
      std::printf("%-19s %-8s %7.1f %7.1f %7.3f\n", c.name, via_shell != 0 ? "sh -c" : "directly",
                  1000 * mine, 1000 * theirs, theirs > 0 ? mine / theirs : 0.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--against") {
    against(argv[2]);
    return 0;
  }
  TempDir dir;
  const std::string in = dir.mkdir("in"), ours = dir.mkdir("zirn"), theirs = dir.mkdir("magick"),
                    their_fit = dir.mkdir("magick-fitted");
  std::string inputs;
  std::vector<std::string> jpegs;
  for (int i = 0; i < kImages; ++i) {
    const std::string bytes = zirn_test::encode_image(
        {1024, 768, 3, false,
         [i](int x, int y, int b) { return zirn_bench::photo_value(i, x, y, b); }},
        ".jpg[Q=90]");
    jpegs.push_back(bytes);
    inputs += ' ';
    inputs += quote(dir.write("in/photo" + std::to_string(i) + ".jpg", bytes));
  }
  zirn_test::Pixels palette{8, 1, 3, false, [](int x, int, int b) {
                              const picture::Rgb c =
                                  picture::colour_rgb(static_cast<std::uint8_t>(x));
                              return int{b == 0 ? c.r : b == 1 ? c.g : c.b};
                            }};
  const std::string eight =
      dir.write("eight-colours.png", zirn_test::encode_image(palette, ".png"));

  const std::string zirn = quote(zirn_test::convert_binary());
  const Timing z1 = timed(zirn + " -j 1 -d " + quote(ours) + inputs);
  const Timing z = timed(zirn + " -d " + quote(ours) + inputs);
  const Timing m = timed("mogrify -path " + quote(theirs) +
                         " -resize 512x480 -background black -gravity center -extent 512x480"
                         " -dither FloydSteinberg -remap " +
                         quote(eight) + " -format png" + inputs);
  // ImageMagick's own fitting without the colour reduction: its dithering judged on
  // what it started from.
  (void)timed("mogrify -path " + quote(their_fit) +
              " -resize 512x480 -background black -gravity center -extent 512x480 -format png" +
              inputs);
  std::printf("image -> raw picture, %d JPEGs of 1024 x 768, on all cores\n", kImages);
  std::printf("tool          wall ms/pic   cpu ms/pic  status\n");
  std::printf("zirn-convert  %11.2f  %11.2f  %d\n", 1000 * z.wall_s / kImages,
              1000 * z.cpu_s / kImages, z.status);
  std::printf("ImageMagick   %11.2f  %11.2f  %d\n", 1000 * m.wall_s / kImages,
              1000 * m.cpu_s / kImages, m.status);
  std::printf("ratio         wall %.3f  cpu %.3f   (zirn-convert / ImageMagick)\n",
              z.wall_s / m.wall_s, z.cpu_s / m.cpu_s);
  std::printf("  with -j 1   wall %.3f  cpu %.3f\n\n", z1.wall_s / m.wall_s, z1.cpu_s / m.cpu_s);

  // Quality against the source fitted in linear light.
  if (!images::start_vips("zirn_convert_compare", 1, 1, false)) return 1;
  Difference sum_z, sum_m, sum_own;
  for (int i = 0; i < kImages; ++i) {
    const std::string& jpeg = jpegs[static_cast<std::size_t>(i)];
    const convert::ImageSource source_bytes{
        -1, {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}};
    const convert::Result<convert::ImageHeader> header = images::read_header(source_bytes);
    if (!header) return 1;
    const convert::Result<imaging::LinearImage> source =
        images::load_fitted(source_bytes, *header, convert::Fit::contain);
    if (!source) return 1;
    const std::vector<float> reference = blur(source->rgb, 512, 480, 1.5);
    const std::string raw = zirn_test::read_file(ours + "/photo" + std::to_string(i) + ".pic");
    const picture::Frame mine =
        picture::decode_picture({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    const std::optional<zirn_test::RgbImage> magick =
        zirn_test::decode_png_file(theirs + "/photo" + std::to_string(i) + ".png");
    if (!magick || magick->width != 512 || magick->height != 480) {
      std::printf("ImageMagick's output %d is missing or not 512 x 480\n", i);
      return 1;
    }
    std::vector<float> their_light(magick->rgb.size());
    for (std::size_t k = 0; k < magick->rgb.size(); ++k)
      their_light[k] = imaging::srgb_to_linear(magick->rgb[k]);
    const Difference dz = difference(blur(picture_light(mine.pixels), 512, 480, 1.5), reference);
    const std::vector<float> their_blur = blur(their_light, 512, 480, 1.5);
    const Difference dm = difference(their_blur, reference);
    const std::optional<zirn_test::RgbImage> fitted =
        zirn_test::decode_png_file(their_fit + "/photo" + std::to_string(i) + ".png");
    if (fitted && fitted->rgb.size() == magick->rgb.size()) {
      std::vector<float> fitted_light(fitted->rgb.size());
      for (std::size_t k = 0; k < fitted->rgb.size(); ++k)
        fitted_light[k] = imaging::srgb_to_linear(fitted->rgb[k]);
      const Difference d = difference(their_blur, blur(fitted_light, 512, 480, 1.5));
      sum_own.linear += d.linear / kImages;
      sum_own.srgb += d.srgb / kImages;
    }
    sum_z.linear += dz.linear / kImages;
    sum_z.srgb += dz.srgb / kImages;
    sum_m.linear += dm.linear / kImages;
    sum_m.srgb += dm.srgb / kImages;
  }
  std::printf(
      "dithering, blurred (1.5 px) against the source; mean difference per channel (0-255)\n");
  std::printf("tool          linear light   sRGB values\n");
  std::printf("zirn-convert  %12.2f  %12.2f\n", sum_z.linear, sum_z.srgb);
  std::printf("ImageMagick   %12.2f  %12.2f\n", sum_m.linear, sum_m.srgb);
  std::printf("  against its own fitting %5.2f  %12.2f\n\n", sum_own.linear, sum_own.srgb);

  // A 24-megapixel photo.
  {
    const std::string big = dir.file("big.jpg");
    const std::string photo = zirn_test::encode_image(
        {6000, 4000, 3, false,
         [](int x, int y, int b) { return zirn_bench::photo_value(1, x / 6, y / 5, b); }},
        ".jpg[Q=90]");
    dir.write("big.jpg", photo);
    const Measured z_big = measured(zirn + " " + quote(big) + " " + quote(dir.file("big.pic")));
    const Measured m_big = measured("convert " + quote(big) +
                                    " -resize 512x480 -background black -gravity center -extent "
                                    "512x480 -dither FloydSteinberg -remap " +
                                    quote(eight) + " " + quote(dir.file("big-magick.png")));
    std::printf("a 24-megapixel JPEG (6000 x 4000) to a picture\n");
    std::printf("tool            wall ms   peak MiB  status\n");
    std::printf("zirn-convert  %9.1f  %9.1f  %d\n", 1000 * z_big.wall_s,
                static_cast<double>(z_big.max_rss_kb) / 1024.0, z_big.status);
    std::printf("ImageMagick   %9.1f  %9.1f  %d\n", 1000 * m_big.wall_s,
                static_cast<double>(m_big.max_rss_kb) / 1024.0, m_big.status);
    if (std::system("command -v vipsthumbnail >/dev/null") == 0) {
      const Measured v = measured("vipsthumbnail " + quote(big) + " --size 512x480 -o " +
                                  quote(dir.file("big-vips.png")));
      std::printf("vipsthumbnail %9.1f  %9.1f  %d\n", 1000 * v.wall_s,
                  static_cast<double>(v.max_rss_kb) / 1024.0, v.status);
    } else {
      std::printf("vipsthumbnail is missing: scripts/install-deps --bench\n");
    }
    std::printf("ratio to ImageMagick: wall %.3f, memory %.3f\n\n", z_big.wall_s / m_big.wall_s,
                static_cast<double>(z_big.max_rss_kb) / static_cast<double>(m_big.max_rss_kb));
  }

  // Raw -> PNG.
  const std::string pics = dir.mkdir("pics"), pngs = dir.mkdir("pngs");
  std::string batch;
  const std::string card = zirn_test::read_file(zirn_test::samples_dir() + "/testcard.pic");
  const std::string gradient = zirn_test::read_file(zirn_test::samples_dir() + "/gradient.pic");
  for (int i = 0; i < kBatch; ++i) {
    batch += ' ';
    batch += quote(dir.write("pics/p" + std::to_string(i) + ".pic", i % 2 ? card : gradient));
  }
  constexpr int kSingles = 50;
  const Timing one = timed("for i in $(seq " + std::to_string(kSingles) + "); do " + zirn + " " +
                           quote(pics + "/p0.pic") + " " + quote(dir.file("one.png")) + "; done");
  const Timing all = timed(zirn + " -d " + quote(pngs) + batch);
  const Timing viewer =
      timed("for i in $(seq " + std::to_string(kSingles) + "); do " + zirn_test::zirn_binary() +
            " " + quote(pics + "/p0.pic") + " </dev/null >/dev/null; done");
  const Measured one_memory =
      measured(zirn + " " + quote(pics + "/p0.pic") + " " + quote(dir.file("one.png")));
  std::printf("raw picture -> PNG\n");
  std::printf("one picture a run    %8.2f ms wall  %8.2f ms cpu (the whole process), %ld KiB\n",
              1000 * one.wall_s / kSingles, 1000 * one.cpu_s / kSingles, one_memory.max_rss_kb);
  std::printf("the viewer, one a run %7.2f ms wall  %8.2f ms cpu\n",
              1000 * viewer.wall_s / kSingles, 1000 * viewer.cpu_s / kSingles);
  std::printf("%d in one run      %8.3f ms wall  %8.3f ms cpu per picture, all cores\n", kBatch,
              1000 * all.wall_s / kBatch, 1000 * all.cpu_s / kBatch);

  // One big photo against vipsthumbnail, the floor.
  if (std::system("command -v vipsthumbnail >/dev/null && command -v vips >/dev/null") == 0) {
    const std::string big = dir.file("big.jpg"), p3 = dir.file("big-p3.jpg");
    (void)timed("vips icc_transform " + quote(big) + " " + quote(p3 + "[Q=90]") +
                " p3 --input-profile srgb");
    std::printf(
        "\nthe 24-megapixel JPEG to a picture against vipsthumbnail -s 512x480 -o t.png,\n"
        "median of 11 runs each in turn; ratio = zirn-convert / vipsthumbnail\n");
    std::printf(
        "input       vipsthumbnail flags     zirn ms  (cpu)   vips ms  (cpu)   wall    cpu\n");
    constexpr int kRounds = 11;
    for (const std::string& input : {big, p3}) {
      const std::string zirn_run = zirn + " " + quote(input) + " " + quote(dir.file("floor.pic"));
      const std::string vips_run =
          "vipsthumbnail " + quote(input) + " -s 512x480 -o " + quote(dir.file("floor.png"));
      const std::vector<Timing> t =
          medians({zirn_run, vips_run + " -e srgb", vips_run + " -e srgb --linear"}, kRounds);
      const char* name = input == big ? "no profile" : "Display P3";
      for (std::size_t k = 1; k < t.size(); ++k)
        std::printf("%-11s %-22s %7.1f (%5.1f) %8.1f (%5.1f) %6.3f %6.3f%s\n", name,
                    k == 1 ? "-e srgb" : "-e srgb --linear", 1000 * t[0].wall_s, 1000 * t[0].cpu_s,
                    1000 * t[k].wall_s, 1000 * t[k].cpu_s, t[0].wall_s / t[k].wall_s,
                    t[0].cpu_s / t[k].cpu_s,
                    t[0].status != 0 || t[k].status != 0 ? "  (a run failed)" : "");
    }
  } else {
    std::printf("\nvipsthumbnail or vips is missing: scripts/install-deps --bench\n");
  }

  // Parallel efficiency: the same inputs at -j 1 and on every core, in fresh folders.
  {
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    constexpr int kPhotos = 200;
    std::string photos;
    for (int i = 0; i < kPhotos; ++i) {
      const std::string name = "in/photo" + std::to_string(i) + ".jpg";
      if (i >= kImages)
        dir.write(name, zirn_test::encode_image({1024, 768, 3, false,
                                                 [i](int x, int y, int b) {
                                                   return zirn_bench::photo_value(i, x, y, b);
                                                 }},
                                                ".jpg[Q=90]"));
      photos += ' ';
      photos += quote(dir.file(name));
    }
    // Each run into an empty folder, emptied before the clock starts: removing the last
    // run's outputs is not the converter's work.
    const std::string fresh =
        "rm -rf " + quote(dir.file("eff")) + " && mkdir " + quote(dir.file("eff"));
    std::printf(
        "\nparallel efficiency: (time at -j 1) / (time at -j %d) / %d, median of 3 runs each\n",
        cores, cores);
    std::printf("batch                       -j 1 ms   -j %-2d ms   efficiency  cpu -j %d / -j 1\n",
                cores, cores);
    struct Batch {
      const char* name;
      std::string inputs;
      int count;
    };
    for (const Batch& b : {Batch{"JPEG 1024 x 768 -> picture", photos, kPhotos},
                           Batch{"picture -> PNG", batch, kBatch}}) {
      const std::string on_one = zirn + " -q -j 1 -d " + quote(dir.file("eff")) + b.inputs;
      const std::string on_all =
          zirn + " -q -j " + std::to_string(cores) + " -d " + quote(dir.file("eff")) + b.inputs;
      const std::vector<Timing> t = medians({on_one, on_all}, 3, fresh);
      std::printf("%-4d x %-21s %8.1f  %9.1f  %11.3f  %13.3f\n", b.count, b.name,
                  1000 * t[0].wall_s, 1000 * t[1].wall_s, t[0].wall_s / t[1].wall_s / cores,
                  t[1].cpu_s / t[0].cpu_s);
    }
    const Ceiling c = compute_ceiling(cores);
    std::printf("%-4d x %-21s %8.1f  %9.1f  %11.3f  (the machine's ceiling)\n", cores,
                "compute loop, alone", 1000 * c.one_s, 1000 * c.all_s, c.one_s / c.all_s);
  }
  return 0;
}
