// Sixel bytes and CPU on a mix of 55 pictures of 640 x 480, each at scale 1 and 2: the samples,
// colour bars, solid colours, noise, and photo-like scenes (smooth synthetic light
// reduced to the eight colours by the converter's own imaging::reduce_colours: diffused,
// ordered and undithered; and flat cartoon-like shapes). Beside each, img2sixel's bytes
// for a PNG of the same scaled frame (the same size, an 8-colour palette), and whether
// img2sixel's sequence shows the frame (decoded by sixel2png: it drops the rarest colours
// of some pictures, which makes its bytes no measure for ours there).
// With --reference FILE, a file this program wrote for another build of the encoder, it
// prints old against new: bytes and CPU per picture, totals. Never fails on a figure.
//   zirn_sixel_bytes [--reference old.txt] [--runs N] [--no-img2sixel] [--only NAME]
//                    [--keep DIR] [--img2sixel-options '-E size'] > new.txt
// --only: the pictures whose name starts so; --keep: each sequence and PNG kept in DIR.
// CPU is the thread's CPU time for one sequence, the least of N runs (5 unless told).
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/dither.h"
#include "picture/format.h"
#include "picture/png.h"
#include "protocols/sixel.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace {

struct Picture {
  std::string name;
  picture::Frame frame;
};

constexpr int kWidth = 640, kHeight = 480;

picture::Frame blank(std::uint8_t colour = 0) {
  return picture::Frame{kWidth, kHeight,
                        std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight, colour)};
}

picture::Frame sample(const std::string& name) {
  const std::string bytes = zirn_test::read_file(std::string(ZIRN_SAMPLES) + "/" + name);
  return picture::screen_frame(
      picture::decode_picture({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

// Eight bars in a one-pixel white border crossed by a thin red line; across, when
// `horizontal`.
picture::Frame bars(bool horizontal) {
  picture::Frame f = blank();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      f.pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1 ? 7
                                    : (horizontal ? x : y) == 200                           ? 2
                                    : horizontal                                            ? y / 60
                                                 : x / 80);
  return f;
}

// Every pixel any of the eight colours; or, when `two`, black or white.
picture::Frame noise(std::mt19937& random, bool two) {
  picture::Frame f = blank();
  for (std::uint8_t& p : f.pixels)
    p = static_cast<std::uint8_t>(two ? random() % 2 * 7 : random() % 8);
  return f;
}

// Smooth light: a sky gradient and a few soft blobs of colour, with a little grain when
// `grain` (a photo's noise); or, when `flat`, hard-edged discs over a flat ground (a
// cartoon), each channel from 0 to 1 in linear light.
imaging::LinearImage scene(std::mt19937& random, bool flat, float grain) {
  std::uniform_real_distribution<float> unit(0.0F, 1.0F);
  imaging::LinearImage image{kWidth, kHeight,
                             std::vector<float>(std::size_t{kWidth} * kHeight * 3)};
  struct Blob {
    float x, y, r, rgb[3];
  };
  std::vector<Blob> blobs(3 + random() % 6);
  for (Blob& b : blobs)
    b = {unit(random) * kWidth,
         unit(random) * kHeight,
         40 + unit(random) * 200,
         {unit(random), unit(random), unit(random)}};
  const float top[3] = {unit(random), unit(random), unit(random)};
  const float bottom[3] = {unit(random), unit(random), unit(random)};
  std::normal_distribution<float> noise(0.0F, grain);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* px =
          &image.rgb[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3];
      const float t = static_cast<float>(y) / kHeight;
      for (int c = 0; c < 3; ++c) px[c] = flat ? top[c] : top[c] * (1 - t) + bottom[c] * t;
      for (const Blob& b : blobs) {
        const float d = std::hypot(static_cast<float>(x) - b.x, static_cast<float>(y) - b.y) / b.r;
        const float weight = flat ? (d < 1 ? 1.0F : 0.0F) : std::exp(-d * d * 2);
        for (int c = 0; c < 3; ++c) px[c] = px[c] * (1 - weight) + b.rgb[c] * weight;
      }
      if (grain > 0)
        for (int c = 0; c < 3; ++c) px[c] = std::clamp(px[c] + noise(random), 0.0F, 1.0F);
    }
  return image;
}

std::vector<Picture> mix() {
  std::vector<Picture> out;
  for (const char* name : {"testcard.pic", "gradient.pic", "bitorder.pic"})
    out.push_back({name, sample(name)});
  out.push_back({"bars", bars(false)});
  out.push_back({"bars-across", bars(true)});
  out.push_back({"solid-black", blank(0)});
  out.push_back({"solid-cyan", blank(5)});
  std::mt19937 random(2027);
  out.push_back({"noise-8", noise(random, false)});
  out.push_back({"noise-2", noise(random, true)});
  using imaging::Dither;
  const std::pair<Dither, const char*> ways[] = {
      {Dither::diffusion, "diffused"}, {Dither::ordered, "ordered"}, {Dither::none, "nearest"}};
  for (int i = 0; i < 12; ++i) {
    const imaging::LinearImage light = scene(random, false, i % 3 == 0 ? 0.05F : 0.0F);
    for (const auto& [how, what] : ways)
      out.push_back(
          {"photo" + std::to_string(i) + "-" + what, imaging::reduce_colours(light, how)});
  }
  for (int i = 0; i < 5; ++i) {
    const imaging::LinearImage light = scene(random, true, 0.0F);
    out.push_back({"cartoon" + std::to_string(i) + "-diffused",
                   imaging::reduce_colours(light, Dither::diffusion)});
    out.push_back(
        {"cartoon" + std::to_string(i) + "-nearest", imaging::reduce_colours(light, Dither::none)});
  }
  return out;
}

double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// img2sixel's sequence for a PNG of the frame at `scale`: its bytes, and whether it shows
// the frame, each channel read as on from half up (img2sixel writes a full channel as 97%).
struct Theirs {
  std::size_t bytes = 0;
  bool exact = false;
};
Theirs img2sixel_of(const std::string& png, const std::string& options, const picture::Frame& f,
                    int scale) {
  const std::string six = png + ".img2sixel.six", back = png + ".img2sixel.png";
  Theirs t;
  if (std::system(("img2sixel " + options + " '" + png + "' > '" + six + "' && sixel2png -i '" +
                   six + "' -o '" + back + "'")
                      .c_str()) != 0)
    return t;
  t.bytes = zirn_test::read_file(six).size();
  const std::optional<zirn_test::RgbImage> image = zirn_test::decode_png_file(back);
  if (!image || image->width != f.width * scale || image->height != f.height * scale) return t;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      std::uint32_t on = 0;
      for (int shift = 0; shift < 24; shift += 8)
        if (((image->at(x, y) >> shift) & 0xFF) >= 0x80) on |= 0xFFU << shift;
      if (on != zirn_test::colour_hex(f.at(x / scale, y / scale))) return t;
    }
  t.exact = true;
  return t;
}

struct Row {
  std::size_t bytes = 0;
  double cpu_ms = 0;
  std::size_t img2sixel = 0;
};
using Key = std::pair<std::string, int>;  // picture, scale

std::map<Key, Row> read_reference(const std::string& path) {
  std::map<Key, Row> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    int scale = 0;
    Row r;
    if (fields >> name >> scale >> r.bytes >> r.cpu_ms >> r.img2sixel) rows[{name, scale}] = r;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reference_path;
  int runs = 5;
  bool img2sixel = true;
  std::string only, keep, options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--reference" && i + 1 < argc) {
      reference_path = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "--img2sixel-options" && i + 1 < argc) {
      options = argv[++i];
    } else if (arg == "--no-img2sixel") {
      img2sixel = false;
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--reference FILE] [--runs N] [--no-img2sixel] [--only NAME] [--keep DIR] "
          "[--img2sixel-options OPTIONS]\n",
          argv[0]);
      return 2;
    }
  }
  const std::map<Key, Row> reference =
      reference_path.empty() ? std::map<Key, Row>{} : read_reference(reference_path);
  img2sixel = img2sixel && zirn_test::output_size("command -v img2sixel") > 0;
  const zirn_test::TempDir dir;

  // One line a picture and scale, read back by --reference: picture, scale, bytes, CPU
  // in ms, img2sixel's bytes; then, against the reference, the old bytes and CPU; then
  // whether img2sixel's shows the frame.
  std::printf("# %-22s %5s %9s %9s %10s %9s %9s %8s %8s %5s\n", "picture", "scale", "bytes",
              "cpu_ms", "img2sixel", "old_bytes", "old_cpu", "bytes%", "cpu%", "exact");
  std::map<int, Row> total, old_total;
  double worst_vs_img2sixel = 0;
  std::string worst_name;
  int exact = 0, above = 0;
  for (const Picture& p : mix())
    for (const int scale : {1, 2}) {
      if (p.name.rfind(only, 0) != 0) continue;
      const std::string png = keep.empty()
                                  ? dir.file("frame.png")
                                  : keep + "/" + p.name + "-" + std::to_string(scale) + ".png";
      Row r;
      Theirs theirs;
      double least = 1e9;
      for (int run = 0; run < runs; ++run) {
        const double start = thread_seconds();
        const std::string six = protocols::sixel_sequence(p.frame, scale);
        least = std::min(least, thread_seconds() - start);
        r.bytes = six.size();
        if (run == 0 && !keep.empty())
          std::ofstream(png.substr(0, png.size() - 4) + ".six", std::ios::binary) << six;
      }
      r.cpu_ms = least * 1e3;
      if (img2sixel || !keep.empty())
        if (const picture::Png bytes = picture::encode_png(p.frame, scale)) {
          std::ofstream(png, std::ios::binary) << *bytes;
          if (img2sixel) theirs = img2sixel_of(png, options, p.frame, scale);
        }
      r.img2sixel = theirs.bytes;
      const auto old = reference.find({p.name, scale});
      const Row o = old != reference.end() ? old->second : Row{};
      std::printf("%-24s %5d %9zu %9.3f %10zu %9zu %9.3f %+8.3f %+8.1f %5s\n", p.name.c_str(),
                  scale, r.bytes, r.cpu_ms, r.img2sixel, o.bytes, o.cpu_ms,
                  o.bytes != 0
                      ? 100.0 * (static_cast<double>(r.bytes) / static_cast<double>(o.bytes) - 1)
                      : 0.0,
                  o.cpu_ms > 0 ? 100.0 * (r.cpu_ms / o.cpu_ms - 1) : 0.0,
                  !img2sixel     ? "-"
                  : theirs.exact ? "yes"
                                 : "no");
      for (const int s : {scale, 0}) {
        total[s].bytes += r.bytes;
        total[s].cpu_ms += r.cpu_ms;
        total[s].img2sixel += r.img2sixel;
        old_total[s].bytes += o.bytes;
        old_total[s].cpu_ms += o.cpu_ms;
      }
      exact += theirs.exact ? 1 : 0;
      above += theirs.exact && r.bytes > theirs.bytes ? 1 : 0;
      if (theirs.exact) {
        const double ratio = static_cast<double>(r.bytes) / static_cast<double>(r.img2sixel);
        if (ratio > worst_vs_img2sixel) {
          worst_vs_img2sixel = ratio;
          worst_name = p.name + " at " + std::to_string(scale);
        }
      }
    }
  for (const auto& [scale, t] : total) {
    const Row& o = old_total[scale];
    std::printf("# total%s: %zu bytes, %.3f ms CPU, img2sixel %zu bytes",
                scale == 0 ? "" : (" at " + std::to_string(scale)).c_str(), t.bytes, t.cpu_ms,
                t.img2sixel);
    if (o.bytes != 0)
      std::printf("; old %zu bytes (%+.3f%%), %.3f ms CPU (%+.1f%%)", o.bytes,
                  100.0 * (static_cast<double>(t.bytes) / static_cast<double>(o.bytes) - 1),
                  o.cpu_ms, 100.0 * (t.cpu_ms / o.cpu_ms - 1));
    std::printf("\n");
  }
  if (img2sixel)
    std::printf("# img2sixel%s%s showed %d of the frames; ours is longer on %d of them\n",
                options.empty() ? "" : " ", options.c_str(), exact, above);
  if (!worst_name.empty())
    std::printf("# largest against img2sixel where it shows the frame: %s, %.3f of its bytes\n",
                worst_name.c_str(), worst_vs_img2sixel);
  return 0;
}
