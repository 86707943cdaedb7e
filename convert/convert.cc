// Converting one planned input.
#include "convert/convert.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "convert/output_file.h"
#include "imaging/dither.h"
#include "picture/format.h"
#include "picture/png.h"
#include "posix/fd_io.h"
#include "text/visible.h"

namespace convert {
namespace {

// The input again, as planned: the same file, not one put in its place since.
Result<Input> reopen(const Job& job) {
  // Piped input has no path to open a second time, so the bytes carried by the job are used and no
  // identity is compared.
  if (job.piped) return Input::of_bytes(job.piped);
  Result<Input> in = Input::open(job.input);
  // The identity is taken from the input just opened, not from a separate look at the path, so a
  // file swapped in before the open is still noticed. A failed open skips the comparison and is
  // returned as its own failure.
  if (in && in->identity() != job.identity)
    return Failure{Problem::refused, "replaced by another file during the run"};
  return in;
}

// The picture of an input: the frame of colour numbers, 512 x 480.
Result<picture::Frame> picture_of(const Input& in, const Job& job, const Options& options,
                                  const LibraryAccess& library) {
  // This branch returns before library() is called, so such inputs convert even where no image
  // library can be had.
  if (job.what.content == Content::picture) {
    const Result<std::vector<std::uint8_t>> bytes = in.first_bytes(picture::kPictureBytes);
    if (!bytes) return bytes.failure();
    return picture::decode_picture(*bytes);
  }
  const Result<ImageLibrary*> images = library();
  if (!images) return images.failure();
  const Result<imaging::LinearImage> fitted =
      (*images)->load_fitted(in.image_source(), job.what.header, options.fit);
  if (!fitted) return fitted.failure();
  return imaging::reduce_colours(*fitted, options.dither);
}

// The frame fitted within size x size, its aspect kept, averaged where it shrinks, never
// enlarged: how file managers want a thumbnail.
picture::Png thumbnail_png(const picture::Frame& frame, int size) {
  // Both sides must fit: for a 512 x 480 frame, size 512 returns it unscaled, while size 500
  // covers the height but not the width and so shrinks it.
  if (size >= frame.width && size >= frame.height) return picture::encode_png(frame, 1);
  const bool wide = frame.width >= frame.height;
  // Adding half the divisor rounds to the nearest pixel. For 512 x 480 at size 100 the height is
  // (48000 + 256) / 512 = 94, where plain division would give 93. The lower bound of 1 keeps a
  // very long, thin frame from losing a side entirely.
  const int width =
      wide ? size : std::max(1, (size * frame.width + frame.height / 2) / frame.height);
  const int height =
      wide ? std::max(1, (size * frame.height + frame.width / 2) / frame.width) : size;
  return picture::encode_png_sized(frame, width, height);
}

Result<std::string> encoded(const picture::Frame& frame, const Destination& output,
                            const Options& options, const LibraryAccess& library) {
  const picture::Frame shown = options.screen ? picture::screen_frame(frame) : frame;
  switch (output.format) {
    case OutputFormat::picture: {
      // Encodes the frame itself, not `shown`, so the screen option has no effect on this format.
      const std::vector<std::uint8_t> bytes = picture::encode_picture(frame);
      return std::string(bytes.begin(), bytes.end());
    }
    case OutputFormat::png: {
      // A thumbnail size takes precedence over the scale, which is then ignored.
      picture::Png png = options.thumbnail > 0 ? thumbnail_png(shown, options.thumbnail)
                                               : picture::encode_png(shown, options.scale);
      if (!png)
        return Failure{Problem::refused, "the PNG could not be made: " + png.failure().text};
      return png.release();
    }
    case OutputFormat::library: {
      if (options.thumbnail > 0)
        return Failure{Problem::refused, "thumbnails are made as PNG only"};
      const Result<ImageLibrary*> images = library();
      if (!images) return images.failure();
      return (*images)->encode(shown, options.scale, output.library_suffix);
    }
  }
  return Failure{Problem::refused, "no such format"};
}

// The span only borrows the string's bytes, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The job's output written whole, or the failure with the name it is about.
Status write_output(const Job& job, const Options& options, const LibraryAccess& library) {
  const Destination& out = job.output;
  if (out.to_standard_output() && ::isatty(STDOUT_FILENO) == 1)
    return about(out.shown,
                 Status(Failure{Problem::refused, "will not write a picture to a terminal"}));
  // The output's temporary file first: a folder that cannot take it fails before the work.
  std::optional<PendingOutput> pending;
  if (!out.to_standard_output()) {
    pending.emplace(out.path);
    ZIRN_TRY(about(out.shown, pending->ready()));
  }
  // Failures up to the decoded frame carry the input's name, later ones the output's, so the
  // message points at the file concerned.
  const Input in = ZIRN_TRY(about(job.input, reopen(job)));
  const picture::Frame frame = ZIRN_TRY(about(job.input, picture_of(in, job, options, library)));
  // The whole output is built in memory before any of it is written, so a failed encoding sends
  // nothing to standard output.
  const std::string bytes = ZIRN_TRY(about(out.shown, encoded(frame, out, options, library)));
  if (pending) return about(out.shown, pending->commit(bytes_of(bytes)));
  if (!posix::write_all(STDOUT_FILENO, bytes))
    return about(out.shown, Status(Failure{Problem::system, std::strerror(errno)}));
  return Done{};
}

Outcome convert_or_throw(const Job& job, const Options& options, const LibraryAccess& library) {
  Outcome r;
  // The warning is added before the conversion is tried, so it comes first even when a failure
  // follows. Quiet drops the warning but not the failure.
  if (job.what.warning && !options.quiet)
    r.messages.push_back(message_line(job.input, *job.what.warning));
  if (const Status written = write_output(job, options, library); !written)
    r.messages.push_back(message_line(written.failure().about, describe(written.failure())));
  else
    r.converted = true;
  return r;
}

}  // namespace

std::string message_line(const std::string& name, const std::string& text) {
  return "zirn-convert: " + text::visible(name) + ": " + text::visible(text);
}

// Called from the worker threads, where an exception escaping the thread's function would end the
// whole process.
Outcome convert_job(const Job& job, const Options& options, const LibraryAccess& library) {
  try {
    return convert_or_throw(job, options, library);
  } catch (const std::bad_alloc&) {
    // This input needed more memory than there is; the others may not.
    Outcome r;
    // The outcome being filled was lost when the exception unwound, along with any warning in it,
    // so a new one is made with this message alone.
    r.messages.push_back(message_line(job.input, describe({Problem::out_of_memory, ""})));
    return r;
  }
}

}  // namespace convert
