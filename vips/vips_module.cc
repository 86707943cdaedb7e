// The libvips module (vips-modules-8.14/vips-zirn.so): every program on the system's
// libvips (vips, vipsthumbnail, its bindings, servers built on it) reads raw bit-plane
// pictures through it, from a file, from memory and from a source (a pipe, say), and
// writes them: `vips copy photo.jpg x.pic` makes the picture zirn-convert makes.
//
// Which inputs it claims: a picture has no signature, so it claims by size, after every
// format that has one. A file named .pic of at most 92,160 bytes is a picture unless it
// begins with another format's signature (picture::is_other_image: as the desktop's
// loaders go by a name); any input of exactly 92,160 bytes, whatever its name, unless it
// begins like any image at all (picture::could_be_image: as zirn-convert goes by a size).
// Its priority is below every loader of a format with a signature (they come first) and
// above ImageMagick's, which would otherwise claim 92,160 zero bytes and fail on them.
//
// Safe with strangers' files, so not marked untrusted: it reads at most 92,160 bytes of
// any input (one more, to tell that a pipe is no longer), and those bytes are the
// picture's bits, decoded by the project's picture module (fuzzed): no byte can make it
// read, allocate or loop more. Pixels: 512 x 480, three bands of 8-bit sRGB, each
// channel 0 or 255 (the eight colours); a short input is blank where it ends.
//
// The saver fits and dithers with the converter's own code, with its defaults (contain,
// error diffusion): the image that libvips gives it (after its loader) goes through the
// converter's steps from its loader's pixels on (images/fit_image.h), then
// imaging::reduce_colours. To a file (zirnsave) and to memory (zirnsave_buffer); no saver
// to a target, on purpose: libvips would open (and empty) the file for a target before
// the saver runs, so that a failing save left an empty file in place of the old one. The
// file saver makes the picture whole before it opens the file.
#include <gmodule.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "images/fit_image.h"
#include "imaging/dither.h"
#include "picture/format.h"
#include "picture/signature.h"

namespace {

// Below every loader of a format with a signature (libvips's default is 0), above
// ImageMagick's (-100).
constexpr int kPriority = -50;
constexpr std::size_t kBytes = picture::kPictureBytes;
const char* kSuffixes[] = {".pic", nullptr};

bool named_as_picture(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view end = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return end[0] == '.' && lower(end[1]) == 'p' && lower(end[2]) == 'i' && lower(end[3]) == 'c';
}

// Whether an input of `size` bytes (that many at least when `longer`) that begins with
// `head`, named `name` (empty: no name), is a picture; see the file's header.
bool claims(std::string_view name, std::uint64_t size, bool longer,
            std::span<const std::uint8_t> head) {
  if (longer || size > kBytes) return false;
  head = head.first(std::min(head.size(), picture::kSignatureBytes));
  if (named_as_picture(name)) return !picture::is_other_image(head);
  return size == kBytes && !picture::could_be_image(head);
}

// An argument of the operation class `klass`: its property and libvips's record of it,
// the value kept at `offset` of the instance.
void add_argument(gpointer klass, GParamSpec* pspec, int flags, std::size_t offset) {
  g_object_class_install_property(G_OBJECT_CLASS(klass), static_cast<guint>(vips_argument_get_id()),
                                  pspec);
  vips_object_class_install_argument(VIPS_OBJECT_CLASS(klass), pspec,
                                     static_cast<VipsArgumentFlags>(flags), 1,
                                     static_cast<guint>(offset));
}

// A kind of loader or saver that libvips can make by name: its arguments kept as
// properties, its name and description as `vips -l` shows them, and how it is built.
void init_kind(gpointer klass, const char* nickname, const char* description,
               int (*build)(VipsObject*)) {
  auto* gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->set_property = vips_object_set_property;
  gobject_class->get_property = vips_object_get_property;
  auto* object_class = VIPS_OBJECT_CLASS(klass);
  object_class->nickname = nickname;
  object_class->description = description;
  object_class->build = build;
}

// ---- The loaders: one base, whose source the three kinds make from what they are given.

struct ZirnLoad {
  VipsForeignLoad parent;
  VipsSource* source;  // owned
  guchar* rgb;         // the picture's pixels, read by the header (g_malloc)
};
struct ZirnLoadClass {
  VipsForeignLoadClass parent;
};
struct ZirnLoadFile {
  ZirnLoad parent;
  char* filename;
};
struct ZirnLoadBuffer {
  ZirnLoad parent;
  VipsBlob* blob;
};
struct ZirnLoadSource {
  ZirnLoad parent;
  VipsSource* source;
};

gpointer load_parent_class = nullptr;
gpointer load_file_parent_class = nullptr;
gpointer load_buffer_parent_class = nullptr;
gpointer load_source_parent_class = nullptr;

template <typename T>
T* as(gpointer object) {
  return static_cast<T*>(object);
}

void load_dispose(GObject* object) {
  ZirnLoad* load = as<ZirnLoad>(object);
  if (load->source != nullptr) {
    g_object_unref(load->source);
    load->source = nullptr;
  }
  g_free(load->rgb);
  load->rgb = nullptr;
  G_OBJECT_CLASS(load_parent_class)->dispose(object);
}

// The picture's bytes, at most 92,160 of them, from the start of the source.
bool read_picture(VipsSource* source, std::vector<std::uint8_t>& bytes) {
  if (vips_source_rewind(source) != 0) return false;
  bytes.assign(kBytes, 0);
  std::size_t got = 0;
  while (got < kBytes) {
    const gint64 n = vips_source_read(source, bytes.data() + got, kBytes - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

// The header: the whole picture read (it is small) and its pixels kept for load().
int load_header(VipsForeignLoad* base) {
  ZirnLoad* load = as<ZirnLoad>(base);
  std::vector<std::uint8_t> bytes;
  if (!read_picture(load->source, bytes)) return -1;
  vips_source_minimise(load->source);
  const picture::Frame frame = picture::decode_picture(bytes);
  const std::size_t pixels = frame.pixels.size();
  g_free(load->rgb);
  load->rgb = static_cast<guchar*>(g_malloc(pixels * 3));
  for (std::size_t i = 0; i < pixels; ++i) {
    const picture::Rgb c = picture::colour_rgb(frame.pixels[i]);
    load->rgb[i * 3] = c.r;
    load->rgb[i * 3 + 1] = c.g;
    load->rgb[i * 3 + 2] = c.b;
  }
  vips_image_init_fields(base->out, picture::kWidth, picture::kHeight, 3, VIPS_FORMAT_UCHAR,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
  if (vips_image_pipelinev(base->out, VIPS_DEMAND_STYLE_ANY, nullptr) != 0) return -1;
  // The name the image is known by (vipsheader's first word), as libvips's own loaders say.
  if (const char* name = vips_connection_filename(VIPS_CONNECTION(load->source))) {
    g_free(base->out->filename);
    base->out->filename = g_strdup(name);
  }
  return 0;
}

int load_load(VipsForeignLoad* base) {
  ZirnLoad* load = as<ZirnLoad>(base);
  if (load->rgb == nullptr && load_header(base) != 0) return -1;
  const std::size_t size = static_cast<std::size_t>(picture::kWidth) * picture::kHeight * 3;
  VipsImage* pixels = vips_image_new_from_memory_copy(load->rgb, size, picture::kWidth,
                                                      picture::kHeight, 3, VIPS_FORMAT_UCHAR);
  if (pixels == nullptr) return -1;
  const int written = vips_image_write(pixels, base->real);
  g_object_unref(pixels);
  return written;
}

VipsForeignFlags load_flags(VipsForeignLoad*) { return VIPS_FOREIGN_SEQUENTIAL; }

void load_class_init(gpointer klass, gpointer) {
  load_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->dispose = load_dispose;
  auto* object_class = VIPS_OBJECT_CLASS(klass);
  object_class->nickname = "zirnload_base";
  object_class->description = "load a raw bit-plane picture (512 x 480, eight colours)";
  VIPS_FOREIGN_CLASS(klass)->priority = kPriority;
  VIPS_FOREIGN_CLASS(klass)->suffs = kSuffixes;
  auto* load_class = VIPS_FOREIGN_LOAD_CLASS(klass);
  load_class->get_flags = load_flags;
  load_class->header = load_header;
  load_class->load = load_load;
}

// The file loader: by the file's name and size (a regular file only), its first bytes.
gboolean file_is_a(const char* filename) {
  struct stat info {};
  if (::stat(filename, &info) != 0 || !S_ISREG(info.st_mode)) return FALSE;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kBytes) return FALSE;
  std::array<std::uint8_t, picture::kSignatureBytes> head{};
  std::size_t got = 0;
  if (FILE* file = std::fopen(filename, "rb")) {
    got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
  } else {
    return FALSE;
  }
  return claims(filename, size, false, std::span(head).first(got)) ? TRUE : FALSE;
}

int file_build(VipsObject* object) {
  ZirnLoadFile* file = as<ZirnLoadFile>(object);
  if (file->filename != nullptr && as<ZirnLoad>(object)->source == nullptr &&
      (as<ZirnLoad>(object)->source = vips_source_new_from_file(file->filename)) == nullptr)
    return -1;
  return VIPS_OBJECT_CLASS(load_file_parent_class)->build(object);
}

void file_class_init(gpointer klass, gpointer) {
  load_file_parent_class = g_type_class_peek_parent(klass);
  init_kind(klass, "zirnload", "load a raw bit-plane picture (512 x 480, eight colours)",
            file_build);
  VIPS_FOREIGN_LOAD_CLASS(klass)->is_a = file_is_a;
  add_argument(klass,
               g_param_spec_string("filename", "Filename", "Filename to load from", nullptr,
                                   G_PARAM_READWRITE),
               VIPS_ARGUMENT_REQUIRED_INPUT, offsetof(ZirnLoadFile, filename));
}

// The memory loader: by the size alone (memory has no name).
gboolean buffer_is_a(const void* data, size_t size) {
  const std::span bytes(static_cast<const std::uint8_t*>(data), size);
  return claims({}, size, false, bytes) ? TRUE : FALSE;
}

int buffer_build(VipsObject* object) {
  ZirnLoadBuffer* buffer = as<ZirnLoadBuffer>(object);
  if (buffer->blob != nullptr && as<ZirnLoad>(object)->source == nullptr &&
      (as<ZirnLoad>(object)->source = vips_source_new_from_blob(buffer->blob)) == nullptr)
    return -1;
  return VIPS_OBJECT_CLASS(load_buffer_parent_class)->build(object);
}

void buffer_class_init(gpointer klass, gpointer) {
  load_buffer_parent_class = g_type_class_peek_parent(klass);
  init_kind(klass, "zirnload_buffer", "load a raw bit-plane picture from memory", buffer_build);
  VIPS_FOREIGN_LOAD_CLASS(klass)->is_a_buffer = buffer_is_a;
  add_argument(klass,
               g_param_spec_boxed("buffer", "Buffer", "Buffer to load from", VIPS_TYPE_BLOB,
                                  G_PARAM_READWRITE),
               VIPS_ARGUMENT_REQUIRED_INPUT, offsetof(ZirnLoadBuffer, blob));
}

// The source loader: a file's source by its name and length; any other (a pipe, memory)
// by how many bytes it holds, up to one more than a picture's.
gboolean source_is_a(VipsSource* source) {
  const char* name = vips_connection_filename(VIPS_CONNECTION(source));
  unsigned char* data = nullptr;
  const gint64 n = vips_source_sniff_at_most(source, &data, kBytes + 1);
  if (n < 0) return FALSE;
  const auto got = static_cast<std::uint64_t>(n);
  const std::span head(data, static_cast<std::size_t>(n));
  return claims(name != nullptr ? name : "", got, got > kBytes, head) ? TRUE : FALSE;
}

int source_build(VipsObject* object) {
  ZirnLoadSource* source = as<ZirnLoadSource>(object);
  if (source->source != nullptr && as<ZirnLoad>(object)->source == nullptr)
    as<ZirnLoad>(object)->source = VIPS_SOURCE(g_object_ref(source->source));
  return VIPS_OBJECT_CLASS(load_source_parent_class)->build(object);
}

void source_class_init(gpointer klass, gpointer) {
  load_source_parent_class = g_type_class_peek_parent(klass);
  init_kind(klass, "zirnload_source", "load a raw bit-plane picture from a source", source_build);
  // A source is read once: libvips requires its loaders not to be cached (it aborts).
  auto* operation_class = VIPS_OPERATION_CLASS(klass);
  operation_class->flags =
      static_cast<VipsOperationFlags>(operation_class->flags | VIPS_OPERATION_NOCACHE);
  VIPS_FOREIGN_LOAD_CLASS(klass)->is_a_source = source_is_a;
  add_argument(klass,
               g_param_spec_object("source", "Source", "Source to load from", VIPS_TYPE_SOURCE,
                                   G_PARAM_READWRITE),
               VIPS_ARGUMENT_REQUIRED_INPUT, offsetof(ZirnLoadSource, source));
}

// ---- The savers: one base that makes the picture, two kinds of output.

struct ZirnSave {
  VipsForeignSave parent;
};
struct ZirnSaveClass {
  VipsForeignSaveClass parent;
};
struct ZirnSaveFile {
  ZirnSave parent;
  char* filename;
};
struct ZirnSaveBuffer {
  ZirnSave parent;
  VipsArea* buffer;
};

gpointer save_parent_class = nullptr;

// Every band format saved as it is: the picture is made from the input itself.
std::array<VipsBandFormat, 10> kSameFormats = {
    VIPS_FORMAT_UCHAR,  VIPS_FORMAT_CHAR,     VIPS_FORMAT_USHORT, VIPS_FORMAT_SHORT,
    VIPS_FORMAT_UINT,   VIPS_FORMAT_INT,      VIPS_FORMAT_FLOAT,  VIPS_FORMAT_COMPLEX,
    VIPS_FORMAT_DOUBLE, VIPS_FORMAT_DPCOMPLEX};

// The picture of the saver's input, made whole; empty (the error said) when it fails.
std::vector<std::uint8_t> picture_of(VipsObject* object) {
  if (VIPS_OBJECT_CLASS(save_parent_class)->build(object) != 0) return {};
  VipsImage* in = as<VipsForeignSave>(object)->in;
  const convert::Result<imaging::LinearImage> light = images::fit_image(in, convert::Fit::contain);
  if (!light) {
    vips_error(VIPS_OBJECT_GET_CLASS(object)->nickname, "%s", light.failure().detail.c_str());
    return {};
  }
  return picture::encode_picture(imaging::reduce_colours(*light, imaging::Dither::diffusion));
}

void save_class_init(gpointer klass, gpointer) {
  save_parent_class = g_type_class_peek_parent(klass);
  auto* object_class = VIPS_OBJECT_CLASS(klass);
  object_class->nickname = "zirnsave_base";
  object_class->description = "save as a raw bit-plane picture (512 x 480, eight colours)";
  VIPS_FOREIGN_CLASS(klass)->suffs = kSuffixes;
  auto* save_class = VIPS_FOREIGN_SAVE_CLASS(klass);
  save_class->saveable = VIPS_SAVEABLE_ANY;
  save_class->format_table = kSameFormats.data();
}

int save_file_build(VipsObject* object) {
  const std::vector<std::uint8_t> bytes = picture_of(object);
  if (bytes.empty()) return -1;
  // Opened only now: a failure leaves any file of that name as it was.
  VipsTarget* target = vips_target_new_to_file(as<ZirnSaveFile>(object)->filename);
  if (target == nullptr) return -1;
  const int written =
      vips_target_write(target, bytes.data(), bytes.size()) == 0 ? vips_target_end(target) : -1;
  g_object_unref(target);
  return written;
}

void save_file_class_init(gpointer klass, gpointer) {
  init_kind(klass, "zirnsave", "save as a raw bit-plane picture (512 x 480, eight colours)",
            save_file_build);
  add_argument(klass,
               g_param_spec_string("filename", "Filename", "Filename to save to", nullptr,
                                   G_PARAM_READWRITE),
               VIPS_ARGUMENT_REQUIRED_INPUT, offsetof(ZirnSaveFile, filename));
}

int save_buffer_build(VipsObject* object) {
  const std::vector<std::uint8_t> bytes = picture_of(object);
  if (bytes.empty()) return -1;
  VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
  g_object_set(object, "buffer", blob, nullptr);
  vips_area_unref(VIPS_AREA(blob));
  return 0;
}

void save_buffer_class_init(gpointer klass, gpointer) {
  init_kind(klass, "zirnsave_buffer", "save as a raw bit-plane picture to memory",
            save_buffer_build);
  add_argument(klass,
               g_param_spec_boxed("buffer", "Buffer", "Buffer to save to", VIPS_TYPE_BLOB,
                                  G_PARAM_READWRITE),
               VIPS_ARGUMENT_REQUIRED_OUTPUT, offsetof(ZirnSaveBuffer, buffer));
}

// A class of `size` bytes (instances of `instance_size`) under `parent`.
GType register_type(GType parent, const char* name, std::size_t class_size,
                    GClassInitFunc class_init, std::size_t instance_size, bool abstract) {
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(class_size);
  info.class_init = class_init;
  info.instance_size = static_cast<guint16>(instance_size);
  return g_type_register_static(parent, name, &info,
                                abstract ? G_TYPE_FLAG_ABSTRACT : static_cast<GTypeFlags>(0));
}

}  // namespace

// libvips opens every module of its folder and calls this: the types registered, and the
// module kept for the process's life (its types live in it).
extern "C" G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module);
extern "C" G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module) {
  const GType load = register_type(VIPS_TYPE_FOREIGN_LOAD, "VipsForeignLoadZirn",
                                   sizeof(ZirnLoadClass), load_class_init, sizeof(ZirnLoad), true);
  register_type(load, "VipsForeignLoadZirnFile", sizeof(ZirnLoadClass), file_class_init,
                sizeof(ZirnLoadFile), false);
  register_type(load, "VipsForeignLoadZirnBuffer", sizeof(ZirnLoadClass), buffer_class_init,
                sizeof(ZirnLoadBuffer), false);
  register_type(load, "VipsForeignLoadZirnSource", sizeof(ZirnLoadClass), source_class_init,
                sizeof(ZirnLoadSource), false);
  const GType save = register_type(VIPS_TYPE_FOREIGN_SAVE, "VipsForeignSaveZirn",
                                   sizeof(ZirnSaveClass), save_class_init, sizeof(ZirnSave), true);
  register_type(save, "VipsForeignSaveZirnFile", sizeof(ZirnSaveClass), save_file_class_init,
                sizeof(ZirnSaveFile), false);
  register_type(save, "VipsForeignSaveZirnBuffer", sizeof(ZirnSaveClass), save_buffer_class_init,
                sizeof(ZirnSaveBuffer), false);
  g_module_make_resident(module);
  return nullptr;
}
