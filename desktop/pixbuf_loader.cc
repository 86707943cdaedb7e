// The gdk-pixbuf loader module (libpixbufloader-zirn.so): every GTK program, GNOME's
// thumbnailer and Xfce's tumbler open raw bit-plane pictures through it. Incremental: the
// bytes come in pieces as image viewers feed them, the size is said with the first 140
// bytes (as gdk-pixbuf's own loaders say it with the header), before the pixels, and the
// picture is decoded by the project's own picture module when the last piece is in,
// exactly as zirn-convert writes it (a short file blank where it ends, bytes past 92,160
// ignored). No byte can crash the host program: at most 92,160 are kept, and a file opened
// whole is read no further than that.
// The desktop picks this loader by a file's name (GIO trusts a name that only one type
// claims), so a PNG or a Softimage picture named .pic comes here too: bytes that begin
// with another format's signature are refused, never shown as a picture.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "picture/format.h"
#include "picture/signature.h"

namespace {

struct Load {
  GdkPixbufModuleSizeFunc size_func = nullptr;
  GdkPixbufModulePreparedFunc prepared_func = nullptr;
  GdkPixbufModuleUpdatedFunc updated_func = nullptr;
  gpointer user_data = nullptr;
  GdkPixbuf* pixbuf = nullptr;      // owned, once the size is agreed
  std::vector<std::uint8_t> bytes;  // the picture's bytes so far
  bool refused = false;             // another format's bytes
  bool size_said = false;           // the size function was called

  Load() = default;
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  ~Load() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
};

gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                    GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data,
                    GError** /*error*/) {
  auto load = std::make_unique<Load>();
  load->size_func = size_func;
  load->prepared_func = prepared_func;
  load->updated_func = updated_func;
  load->user_data = user_data;
  load->bytes.reserve(picture::kPictureBytes);
  return load.release();
}

// A pixbuf of the picture's size, or null with the error said.
GdkPixbuf* new_picture(GError** error) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture::kWidth, picture::kHeight);
  if (pixbuf == nullptr)
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "no memory for the picture");
  return pixbuf;
}

// Whether `bytes` begin as another format's image, said as the error when they do.
bool another_format(std::span<const std::uint8_t> bytes, GError** error) {
  if (!picture::is_other_image(bytes.first(std::min(bytes.size(), picture::kSignatureBytes))))
    return false;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                      "not a raw bit-plane picture: it begins as another image format does");
  return true;
}

// The size before any pixel: every picture is 512 x 480. Said with the first bytes, not
// in begin_load: a loader made for the MIME type begins the load as it is made, before its
// caller has connected size-prepared (where a thumbnailer asks for its size). A caller
// that answers 0 wants no pixels (it only asked the size).
bool say_size(Load& load, GError** error) {
  if (load.size_said) return true;
  load.size_said = true;
  int width = picture::kWidth, height = picture::kHeight;
  if (load.size_func != nullptr) load.size_func(&width, &height, load.user_data);
  if (width <= 0 || height <= 0) return true;
  load.pixbuf = new_picture(error);
  if (load.pixbuf == nullptr) return false;
  gdk_pixbuf_fill(load.pixbuf, 0x000000FF);  // black until the picture is in
  if (load.prepared_func != nullptr) load.prepared_func(load.pixbuf, nullptr, load.user_data);
  return true;
}

// Whether the bytes are another format's is known once this many are in: the signatures'
// window, where an SVG's first sign may come after white space or a byte-order mark.
constexpr std::size_t kSignatureEnd = picture::kSignatureBytes;

bool refuse_other_image(Load& load, GError** error) {
  load.refused = another_format(load.bytes, error);
  return load.refused;
}

gboolean load_increment(gpointer context, const guchar* buf, guint size, GError** error) {
  auto* load = static_cast<Load*>(context);
  const std::size_t before = load->bytes.size();
  // Bytes past a picture's are ignored as they come, however many the caller feeds.
  if (before == picture::kPictureBytes) return TRUE;
  const std::size_t room = picture::kPictureBytes - before;
  load->bytes.insert(load->bytes.end(), buf, buf + std::min<std::size_t>(size, room));
  if (before < kSignatureEnd && load->bytes.size() >= kSignatureEnd &&
      refuse_other_image(*load, error))
    return FALSE;
  // The size once the bytes are known to be no other format's.
  if (load->bytes.size() >= kSignatureEnd && !say_size(*load, error)) return FALSE;
  return TRUE;
}

// The picture of `bytes` painted into a 512 x 480 RGB pixbuf.
void paint(GdkPixbuf* pixbuf, std::span<const std::uint8_t> bytes) {
  const picture::Frame frame = picture::decode_picture(bytes);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < frame.height; ++y) {
    guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    const std::uint8_t* row = frame.row(y);
    for (int x = 0; x < frame.width; ++x, p += 3) {
      const picture::Rgb c = picture::colour_rgb(row[x]);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

gboolean stop_load(gpointer context, GError** error) {
  const std::unique_ptr<Load> load(static_cast<Load*>(context));
  if (load->refused || (load->bytes.size() < kSignatureEnd && refuse_other_image(*load, error)))
    return FALSE;
  if (!say_size(*load, error)) return FALSE;  // a file shorter than a signature
  if (load->pixbuf == nullptr) return TRUE;
  paint(load->pixbuf, load->bytes);
  if (load->updated_func != nullptr)
    load->updated_func(load->pixbuf, 0, 0, picture::kWidth, picture::kHeight, load->user_data);
  return TRUE;
}

// A whole file at once, as gdk_pixbuf_new_from_file reads one: at most a picture's bytes
// are read, so a file of any size, even a link to a device without end (/dev/zero), takes
// no longer than a picture. Without this gdk-pixbuf would feed the incremental loader the
// file to its end.
GdkPixbuf* load(FILE* file, GError** error) {
  std::vector<std::uint8_t> bytes(picture::kPictureBytes);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  if (std::ferror(file) != 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the file did not read");
    return nullptr;
  }
  if (another_format(bytes, error)) return nullptr;
  GdkPixbuf* pixbuf = new_picture(error);
  if (pixbuf != nullptr) paint(pixbuf, bytes);
  return pixbuf;
}

}  // namespace

extern "C" {

// The two entries gdk-pixbuf looks up in every loader module.
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
  module->load = load;
  module->begin_load = begin_load;
  module->stop_load = stop_load;
  module->load_increment = load_increment;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
  // The format has no signature: a pattern that takes any first byte, with the least
  // relevance, so that a file is ours only where its name's type says so and no loader
  // with a signature claims it.
  static GdkPixbufModulePattern signature[] = {{const_cast<char*>("x"), const_cast<char*>("x"), 1},
                                               {nullptr, nullptr, 0}};
  static const gchar* mime_types[] = {"image/x-zirn-picture", nullptr};
  static const gchar* extensions[] = {"pic", nullptr};
  info->name = const_cast<gchar*>("zirn");
  info->signature = signature;
  info->description = const_cast<gchar*>("raw bit-plane picture");
  info->mime_types = const_cast<gchar**>(mime_types);
  info->extensions = const_cast<gchar**>(extensions);
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = const_cast<gchar*>("MIT");  // as LICENSE and the package's copyright say
}

}  // extern "C"
