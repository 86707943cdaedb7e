// The weights of each target pixel are worked out once per column and once per row. The
// column pass goes first: it adds whole rows, which the compiler turns into vector code,
// and leaves the row pass, which is not, fewer rows to do.
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace imaging {
namespace {

constexpr double kLobes = 3.0;

double lanczos(double x) {
  if (x == 0.0) return 1.0;
  if (std::abs(x) >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each target position: the first source index and the weights from there on.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // count[i] weights for target i, one after another
  std::vector<std::size_t> offset;
};

// `from` source pixels standing `extent` wide onto `to` targets, of which only targets
// first .. first + count - 1 are wanted.
Taps taps(int from, double extent, int to, int first, int count) {
  Taps t;
  const double scale = static_cast<double>(to) / extent;
  const double stretch = std::max(1.0, 1.0 / scale);  // wider when shrinking
  const double support = kLobes * stretch;
  for (int i = first; i < first + count; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;  // in source pixels
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
    const int hi = std::min(from - 1, static_cast<int>(std::ceil(centre + support)) - 1);
    t.first.push_back(lo);
    t.offset.push_back(t.weights.size());
    double sum = 0;
    std::vector<double> w;
    for (int s = lo; s <= hi; ++s) {
      w.push_back(lanczos((s - centre) / stretch));
      sum += w.back();
    }
    if (w.empty() || sum == 0.0) {  // cannot happen for sizes of 1 and more; be safe
      t.first.back() = std::clamp(static_cast<int>(std::lround(centre)), 0, from - 1);
      w.assign(1, 1.0);
      sum = 1.0;
    }
    t.count.push_back(static_cast<int>(w.size()));
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return t;
}

// The source columns the wanted targets reach, as `first` .. `first + count - 1`; the taps
// moved to count from `first`, so that the column pass works out only those. A cover fit
// of a long thin image shows a few of its columns, stretched: its column pass over every
// column would hold hundreds of rows each as wide as the source.
struct Reach {
  int first = 0, count = 0;
};
Reach narrowed(Taps& across) {
  if (across.first.empty()) return {};
  int lo = across.first.front(), hi = lo;
  for (std::size_t i = 0; i < across.first.size(); ++i) {
    lo = std::min(lo, across.first[i]);
    hi = std::max(hi, across.first[i] + across.count[i] - 1);
  }
  for (int& f : across.first) f -= lo;
  return {lo, hi - lo + 1};
}

// The row pass of one target row: its columns-pass row `in` to `width` pixels at `out`.
void row_pass(const float* in, const Taps& across, int width, float* out) {
  for (int x = 0; x < width; ++x) {
    const float* w = across.weights.data() + across.offset[static_cast<std::size_t>(x)];
    const float* p = in + static_cast<std::size_t>(across.first[static_cast<std::size_t>(x)]) * 3;
    float r = 0, g = 0, b = 0;
    for (int k = 0; k < across.count[static_cast<std::size_t>(x)]; ++k, p += 3) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
    }
    out[3 * x] = r;
    out[3 * x + 1] = g;
    out[3 * x + 2] = b;
  }
}

}  // namespace

struct RowResampler::State {
  Taps down, across;
  Reach columns;  // of each source row, the ones the row pass reads
  LinearImage result;
  int next_source = 0;  // the source row that comes next
  int finished = 0;     // target rows before this one are done
  // Columns-pass rows of the target rows begun and not yet finished, by target row.
  std::vector<std::vector<float>> open;
  std::vector<std::vector<float>> spare;  // finished ones' buffers, for the next
};

RowResampler::RowResampler(int source_width, int source_height, int full_width, int full_height,
                           const Window& window, double extent_x, double extent_y)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.down = taps(source_height, extent_y, full_height, window.top, window.height);
  s.across = taps(source_width, extent_x, full_width, window.left, window.width);
  s.columns = narrowed(s.across);
  s.result.width = window.width;
  s.result.height = window.height;
  s.result.rgb.resize(static_cast<std::size_t>(window.width) *
                      static_cast<std::size_t>(window.height) * 3);
  s.open.resize(static_cast<std::size_t>(window.height));
}

RowResampler::~RowResampler() = default;

void RowResampler::add_row(std::span<const float> rgb) {
  State& s = *state_;
  const int src = s.next_source++;
  const std::size_t source_row = static_cast<std::size_t>(s.columns.count) * 3;
  const std::span<const float> shown = rgb.subspan(static_cast<std::size_t>(s.columns.first) * 3);
  const int height = s.result.height;
  // Target rows whose taps reach this source row: from the first unfinished one on, while
  // their first tap is at or before it (the taps only move down as the rows do).
  for (int y = s.finished; y < height; ++y) {
    const auto yi = static_cast<std::size_t>(y);
    const int first = s.down.first[yi], count = s.down.count[yi];
    if (first > src) break;
    if (src >= first + count) continue;  // done with, and finished below
    std::vector<float>& out = s.open[yi];
    if (out.empty()) {
      if (!s.spare.empty()) {
        out = std::move(s.spare.back());
        s.spare.pop_back();
        std::fill(out.begin(), out.end(), 0.0f);
      } else {
        out.assign(source_row, 0.0f);
      }
    }
    const float wk = s.down.weights[s.down.offset[yi] + static_cast<std::size_t>(src - first)];
    const float* in = shown.data();
    float* o = out.data();
    for (std::size_t i = 0; i < source_row; ++i) o[i] += wk * in[i];
  }
  // Target rows whose last tap this was: their row pass, in order.
  while (s.finished < height) {
    const auto yi = static_cast<std::size_t>(s.finished);
    if (s.down.first[yi] + s.down.count[yi] - 1 > src) break;
    std::vector<float>& columns = s.open[yi];
    if (columns.empty()) columns.assign(source_row, 0.0f);  // no tap at all: cannot happen
    row_pass(columns.data(), s.across, s.result.width,
             s.result.rgb.data() + yi * static_cast<std::size_t>(s.result.width) * 3);
    s.spare.push_back(std::move(columns));
    columns = {};
    ++s.finished;
  }
}

LinearImage RowResampler::take() { return std::move(state_->result); }

LinearImage resample(const LinearImage& image, int width, int height) {
  return resample(image, width, height, Window{0, 0, width, height}, image.width, image.height);
}

LinearImage resample(const LinearImage& image, int full_width, int full_height,
                     const Window& window, double extent_x, double extent_y) {
  const int width = window.width, height = window.height;
  // Columns first, whole rows at a time (vector code), over the source columns the window
  // reaches: sw x sh -> reach x height. Then the rows, pixel by pixel, on what is left:
  // reach x height -> width x height.
  const Taps down = taps(image.height, extent_y, full_height, window.top, height);
  Taps across = taps(image.width, extent_x, full_width, window.left, width);
  const Reach reach = narrowed(across);
  const std::size_t source_row = static_cast<std::size_t>(image.width) * 3;
  const std::size_t reach_row = static_cast<std::size_t>(reach.count) * 3;
  const std::size_t reach_start = static_cast<std::size_t>(reach.first) * 3;
  std::vector<float> columns(reach_row * static_cast<std::size_t>(height), 0.0f);
  for (int y = 0; y < height; ++y) {
    float* out = columns.data() + static_cast<std::size_t>(y) * reach_row;
    const float* w = down.weights.data() + down.offset[static_cast<std::size_t>(y)];
    for (int k = 0; k < down.count[static_cast<std::size_t>(y)]; ++k) {
      const float* in =
          image.rgb.data() + reach_start +
          static_cast<std::size_t>(down.first[static_cast<std::size_t>(y)] + k) * source_row;
      const float wk = w[k];
      for (std::size_t i = 0; i < reach_row; ++i) out[i] += wk * in[i];
    }
  }
  LinearImage result;
  result.width = width;
  result.height = height;
  result.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    row_pass(columns.data() + static_cast<std::size_t>(y) * reach_row, across, width,
             result.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
  return result;
}

}  // namespace imaging
