// An image decoded and fitted into the picture: opened shrunk on load, brought to sRGB,
// streamed as light through a coarse box shrink, then (already upright) resampled row by
// row as it comes, or turned upright and resampled; centred. The library's own
// resampling of floats is several times slower than its 8-bit paths, and those work on
// gamma-encoded values: so the resampling is our Lanczos, in linear light.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "images/colour_steps.h"
#include "images/fit_image.h"
#include "images/image_in.h"
#include "images/open_pixels.h"
#include "images/row_stream.h"
#include "images/vips_library.h"
#include "images/why_failed.h"
#include "imaging/box_shrink.h"
#include "imaging/fit.h"
#include "imaging/orient.h"
#include "imaging/place.h"
#include "imaging/resample.h"

namespace images {
namespace {

// The decoded source in linear light, box-shrunk towards (tw x th), with the extent it
// stands for in its own pixels; or, when `upright_plan` is given (an image already
// upright) and it is to be resampled, already resampled to what shows of that plan, each
// shrunk row as it comes (`resampled`): the shrunk image is then never held whole. Fails
// as damaged or truncated.
struct Shrunk {
  imaging::LinearImage image;
  double extent_x = 0, extent_y = 0;
  bool resampled = false;
};
// The steps from a loader's pixels on (`opened`, of whatever loader): unpacked, in sRGB,
// as light over black, box-shrunk towards (tw x th) and, with `upright_plan`, resampled
// as they come (decode_shrunk). `decode_bytes`: what the loader itself is counted to
// take (ImageHeader::decode_bytes). Nothing when a step or the pixels fail.
std::optional<Shrunk> shrunk_from(Image opened, std::uint64_t decode_bytes, int tw, int th,
                                  bool exact, const imaging::FitPlan* upright_plan) {
  // Pixels kept in a coding of their own (Radiance's shared exponent) unpacked first.
  std::vector<VipsPel> memory;  // the pixels held (Held): before the images on it, to go last
  Image image = std::move(opened);
  if (image->Coding != VIPS_CODING_NONE)
    image = output_of([&](VipsImage** out) { return vips_image_decode(image.get(), out); });
  if (!image) return std::nullopt;
  // The steps to 16-bit sRGB, when there are any, made on the decoded pixels held whole
  // when they fit (stream_held_rows), so that they run beside the decode.
  const bool steps =
      vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0 || !is_plain_8bit(image.get());
  const std::size_t held_bytes = line_bytes(image.get()) * static_cast<std::size_t>(image->Ysize);
  Image loaded;
  if (steps && threads_each() > 1 && held_bytes + decode_bytes <= kMostHeldBytes) {
    memory.resize(held_bytes);
    loaded = std::move(image);
    image = held_image(loaded.get(), memory);
    if (!image) return std::nullopt;
  }
  image = in_srgb(std::move(image));
  if (image && !is_plain_8bit(image.get())) image = colour_and_coverage(image);
  if (!image) return std::nullopt;
  const std::optional<Held> from_held =
      loaded ? std::optional<Held>(Held{loaded.get(), memory}) : std::nullopt;
  const int dw = image->Xsize, dh = image->Ysize;
  const int kx = exact ? 1 : imaging::coarse_factor(dw, tw);
  const int ky = exact ? 1 : imaging::coarse_factor(dh, th);
  const double ex = static_cast<double>(dw) / kx, ey = static_cast<double>(dh) / ky;
  const int shrunk_w = (dw + kx - 1) / kx, shrunk_h = (dh + ky - 1) / ky;
  if (upright_plan != nullptr && imaging::is_resampled(shrunk_w, shrunk_h, ex, ey, *upright_plan)) {
    imaging::RowResampler resampler(shrunk_w, shrunk_h, upright_plan->width, upright_plan->height,
                                    imaging::visible_window(*upright_plan), ex, ey);
    imaging::BoxShrinker shrinker(
        dw, dh, kx, ky, [&resampler](std::span<const float> row) { resampler.add_row(row); });
    if (!stream_light(image.get(), shrinker, threads_each() > 1, from_held)) return std::nullopt;
    return Shrunk{resampler.take(), ex, ey, true};
  }
  imaging::BoxShrinker shrinker(dw, dh, kx, ky);
  if (!stream_light(image.get(), shrinker, threads_each() > 1, from_held)) return std::nullopt;
  return Shrunk{shrinker.take(), ex, ey, false};
}

Result<Shrunk> decode_shrunk(const ImageSource& source, const ImageHeader& header, int tw, int th,
                             bool exact, const imaging::FitPlan* upright_plan) {
  const bool swap = imaging::swaps_axes(header.orientation);
  const int sw = swap ? header.height : header.width, sh = swap ? header.width : header.height;
  const LoadShrink on_load = exact ? LoadShrink{} : load_shrink(header.loader, sw, sh, tw, th);
  Opened opened = open_pixels(source, header.loader, on_load);
  auto failed = [&opened, &source, &header] {
    return decode_failure(opened, source, header.loader);
  };
  if (!opened.image) return failed();
  std::optional<Shrunk> shrunk =
      shrunk_from(std::move(opened.image), header.decode_bytes, tw, th, exact, upright_plan);
  if (!shrunk) return failed();
  return std::move(*shrunk);
}

// Runs part(0) .. part(parts - 1) on threads of their own, this one doing the first,
// and returns when all are done; what one throws is thrown here. Where no thread can be
// had, the parts left run on this one.
void on_threads(int parts, const std::function<void(int)>& part) {
  std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(parts));
  const auto run = [&](int i) {
    try {
      part(i);
    } catch (...) {
      thrown[static_cast<std::size_t>(i)] = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  int i = 1;
  try {
    for (; i < parts; ++i) others.emplace_back(run, i);
  } catch (const std::system_error&) {
  }
  for (int rest = i; rest < parts; ++rest) run(rest);
  run(0);
  for (std::thread& t : others) t.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

// How many bands the resampling is shared out in: one for each thread the input may
// use, up to 8 (the rows of a picture are few).
int resampling_parts() { return std::min(threads_each(), 8); }

}  // namespace

namespace {

// The picture's light of an image whose header is `header` (its size upright), fitted as
// `fit` says, its pixels shrunk by `shrink(tw, th, exact, upright_plan)` (a Result<Shrunk>:
// towards tw x th in the image's own orientation, resampled for `upright_plan` when given).
template <typename Shrink>
Result<imaging::LinearImage> fitted_with(const ImageHeader& header, Fit fit, Shrink shrink) {
  const imaging::FitPlan plan = imaging::plan_fit(header.width, header.height, fit);
  const bool swap = imaging::swaps_axes(header.orientation);
  const int tw = swap ? plan.height : plan.width, th = swap ? plan.width : plan.height;
  // An image of the picture's size in the eight colours comes through exactly: not
  // shrunk, not resampled.
  const bool exact = plan.untouched(header.width, header.height);
  // An image upright as it is read is resampled row by row as it decodes; one to be
  // turned is held shrunk, turned, then resampled.
  const bool upright_already = header.orientation == 1;
  Result<Shrunk> shrunk = shrink(tw, th, exact, upright_already ? &plan : nullptr);
  if (!shrunk) return shrunk.failure();
  if (shrunk->resampled) return imaging::placed_picture(shrunk->image, plan);
  imaging::LinearImage up = imaging::upright(std::move(shrunk->image), header.orientation);
  double ex = shrunk->extent_x, ey = shrunk->extent_y;
  if (swap) std::swap(ex, ey);
  return imaging::fitted_picture(up, ex, ey, plan, resampling_parts(), on_threads);
}

}  // namespace

Result<imaging::LinearImage> load_fitted(const ImageSource& source, const ImageHeader& header,
                                         Fit fit) {
  return fitted_with(
      header, fit, [&](int tw, int th, bool exact, const imaging::FitPlan* upright_plan) {
        return alone_on_failure(
            [&] { return decode_shrunk(source, header, tw, th, exact, upright_plan); });
      });
}

Result<imaging::LinearImage> fit_image(VipsImage* image, Fit fit) {
  ImageHeader header;
  header.orientation = std::clamp(vips_image_get_orientation(image), 1, 8);
  header.width = image->Xsize;
  header.height = image->Ysize;
  if (imaging::swaps_axes(header.orientation)) std::swap(header.width, header.height);
  return fitted_with(
      header, fit,
      [&](int tw, int th, bool exact, const imaging::FitPlan* upright_plan) -> Result<Shrunk> {
        g_object_ref(image);  // the steps own what they are given
        std::optional<Shrunk> shrunk = shrunk_from(Image(image), 0, tw, th, exact, upright_plan);
        if (!shrunk) return Failure{Problem::damaged, take_error()};
        return std::move(*shrunk);
      });
}

}  // namespace images
