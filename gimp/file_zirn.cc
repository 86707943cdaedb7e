// GIMP 2.10's file plug-in for raw bit-plane pictures (file-zirn, in a plug-in folder of
// its own): it opens a picture as an indexed 512 x 480 image of the eight colours and
// exports a 512 x 480 image as the picture zirn-convert --dither none makes of it
// (gimp/picture_image.h). GIMP runs it as a program of its own and speaks to it over pipes.
//
// GIMP picks a loader by the file's name first, but only among loaders that registered no
// signature, and it never tries another when the chosen one fails. A picture has no
// signature, so this loader registers the picture's size (92,160 bytes) as its "magic":
// GIMP then checks every other format's signature before it, so a PNG or an SVG named .pic
// opens as what it is, and by name it comes here only when no signature matched (a
// shorter picture; an SVG that begins with a comment). Such a file, if it begins as another
// image format does, is handed to the loaders of GIMP's whose signatures GIMP's check
// misses, and refused with its reason when none opens it.
#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gimp/picture_file.h"
#include "gimp/picture_image.h"
#include "picture/format.h"

namespace {

constexpr const char* kLoad = "file-zirn-load";
constexpr const char* kSave = "file-zirn-save";
constexpr int kWidth = picture::kWidth, kHeight = picture::kHeight;

// GIMP's loaders that open files GIMP's signature check does not know by their first bytes:
// SVG after white space, a byte-order mark, a comment or a document type; HEIF and AVIF;
// JPEG XL. Tried in turn for a file that begins as another format's image.
constexpr std::array kOtherLoaders = {"file-svg-load", "file-heif-load", "file-jpegxl-load"};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// At most a picture's bytes of the file: a file of any size, even a device without end,
// reads no further.
gimp::Result<std::vector<std::uint8_t>> first_bytes(const char* filename) {
  const std::unique_ptr<std::FILE, FileCloser> file(g_fopen(filename, "rb"));
  if (!file)
    return base::Reason{std::string("could not open ") + gimp_filename_to_utf8(filename) + ": " +
                        g_strerror(errno)};
  std::vector<std::uint8_t> bytes(picture::kPictureBytes);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  if (std::ferror(file.get()) != 0)
    return base::Reason{std::string("could not read ") + gimp_filename_to_utf8(filename)};
  return bytes;
}

// The image the first of kOtherLoaders that opens the file makes, or -1.
gint32 load_as_other_format(GimpRunMode run_mode, const char* filename, const char* raw) {
  for (const char* loader : kOtherLoaders) {
    gint n = 0;
    GimpParam* values = gimp_run_procedure(loader, &n, GIMP_PDB_INT32, run_mode, GIMP_PDB_STRING,
                                           filename, GIMP_PDB_STRING, raw, GIMP_PDB_END);
    const bool opened =
        n >= 2 && values[0].data.d_status == GIMP_PDB_SUCCESS && values[1].data.d_image >= 0;
    const gint32 image = opened ? values[1].data.d_image : -1;
    gimp_destroy_params(values, n);
    if (opened) return image;
  }
  return -1;
}

// The indexed image of the picture in `filename` (or the image of the other format it is).
gimp::Result<gint32> load_picture(GimpRunMode run_mode, const char* filename, const char* raw) {
  const std::vector<std::uint8_t> bytes = ZIRN_TRY(first_bytes(filename));
  if (gimp::is_other_image(bytes)) {
    const gint32 other = load_as_other_format(run_mode, filename, raw);
    if (other < 0)
      return base::Reason{std::string(gimp_filename_to_utf8(filename)) +
                          " is not a raw bit-plane picture: it begins as another image format "
                          "does, and none of GIMP's loaders opened it"};
    return other;
  }
  const std::vector<std::uint8_t> colours = gimp::colour_numbers(bytes);
  const gint32 image = gimp_image_new(kWidth, kHeight, GIMP_INDEXED);
  const std::array<std::uint8_t, 24> palette = gimp::palette();
  gimp_image_set_colormap(image, palette.data(), 8);
  const gint32 layer = gimp_layer_new(image, "Picture", kWidth, kHeight, GIMP_INDEXED_IMAGE, 100.0,
                                      GIMP_LAYER_MODE_NORMAL);
  gimp_image_insert_layer(image, layer, -1, 0);
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  const GeglRectangle all{0, 0, kWidth, kHeight};
  gegl_buffer_set(buffer, &all, 0, gimp_drawable_get_format(layer), colours.data(),
                  GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);
  gimp_image_set_filename(image, filename);
  return image;
}

// The drawable's pixels as the picture they make, or its failure.
gimp::Result<std::vector<std::uint8_t>> picture_of(gint32 image, gint32 drawable) {
  const int width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
  if (std::string refusal = gimp::size_refusal(width, height); !refusal.empty())
    return base::Reason{refusal};
  GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
  const GeglRectangle all{0, 0, width, height};
  const std::size_t samples =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  // An image of 8-bit sRGB samples is read as it is, any other (more bits, or linear
  // light) as 16-bit sRGB samples: as zirn-convert reads a PNG of either.
  if (gimp_image_get_precision(image) == GIMP_PRECISION_U8_GAMMA) {
    std::vector<std::uint8_t> rgba(samples);
    gegl_buffer_get(buffer, &all, 1.0, babl_format("R'G'B'A u8"), rgba.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    return gimp::picture_of_rgba8(rgba, width, height);
  }
  std::vector<std::uint16_t> rgba(samples);
  gegl_buffer_get(buffer, &all, 1.0, babl_format("R'G'B'A u16"), rgba.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  g_object_unref(buffer);
  return gimp::picture_of_rgba16(rgba, width, height);
}

void query() {
  static const std::array<GimpParamDef, 3> load_args = {{
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
       const_cast<gchar*>("The name of the file to load")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
  }};
  static const std::array<GimpParamDef, 1> load_values = {{
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Output image")},
  }};
  static const std::array<GimpParamDef, 5> save_args = {{
      {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
       const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
      {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
      {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"),
       const_cast<gchar*>("Drawable to export (512 x 480)")},
      {GIMP_PDB_STRING, const_cast<gchar*>("filename"),
       const_cast<gchar*>("The name of the file to export the image in")},
      {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
  }};
  gimp_install_procedure(kLoad, "Loads raw bit-plane pictures (zirn)",
                         "Opens a raw bit-plane picture (three planes of 480 rows of 64 bytes) "
                         "as an indexed 512 x 480 image of its eight colours.",
                         "zirn developers", "zirn developers", "2027", "Raw bit-plane picture",
                         nullptr, GIMP_PLUGIN, load_args.size(), load_values.size(),
                         load_args.data(), load_values.data());
  gimp_register_file_handler_mime(kLoad, "image/x-zirn-picture");
  // No signature but the size: see the file's header for why it is registered so.
  const std::string size = "0,size," + std::to_string(picture::kPictureBytes);
  gimp_register_magic_load_handler(kLoad, "pic", "", size.c_str());
  gimp_install_procedure(kSave, "Exports raw bit-plane pictures (zirn)",
                         "Exports a 512 x 480 image as a raw bit-plane picture, each pixel the "
                         "nearest of the eight colours, as zirn-convert --dither none makes "
                         "it. Other sizes are refused.",
                         "zirn developers", "zirn developers", "2027", "Raw bit-plane picture",
                         "RGB*, INDEXED*, GRAY*", GIMP_PLUGIN, save_args.size(), 0,
                         save_args.data(), nullptr);
  gimp_register_file_handler_mime(kSave, "image/x-zirn-picture");
  gimp_register_save_handler(kSave, "pic", "");
}

// The values run() hands back: a status and, for a failure, its message.
std::array<GimpParam, 2> values;
std::string message;

void fail(const std::string& why, gint* n) {
  message = why;
  values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
  values[1].type = GIMP_PDB_STRING;
  values[1].data.d_string = message.data();
  *n = 2;
}

void run(const gchar* name, gint /*nparams*/, const GimpParam* params, gint* nreturn,
         GimpParam** returned) {
  gegl_init(nullptr, nullptr);
  *returned = values.data();
  *nreturn = 1;
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  const auto run_mode = static_cast<GimpRunMode>(params[0].data.d_int32);
  const std::string procedure = name;
  if (procedure == kLoad) {
    const gimp::Result<gint32> image =
        load_picture(run_mode, params[1].data.d_string, params[2].data.d_string);
    if (!image) return fail(image.failure().text, nreturn);
    *nreturn = 2;
    values[1].type = GIMP_PDB_IMAGE;
    values[1].data.d_image = *image;
    return;
  }
  if (procedure != kSave) {
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    return;
  }
  gint32 image = params[1].data.d_int32;
  gint32 drawable = params[2].data.d_int32;
  const char* filename = params[3].data.d_string;
  // Interactively, GIMP's own export asks to merge the layers into the one the picture is.
  GimpExportReturn exported = GIMP_EXPORT_IGNORE;
  if (run_mode != GIMP_RUN_NONINTERACTIVE) {
    gimp_ui_init("file-zirn", FALSE);
    exported =
        gimp_export_image(&image, &drawable, "zirn picture",
                          static_cast<GimpExportCapabilities>(
                              GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                              GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA));
    if (exported == GIMP_EXPORT_CANCEL) {
      values[0].data.d_status = GIMP_PDB_CANCEL;
      return;
    }
  }
  gimp::Result<std::vector<std::uint8_t>> picture = picture_of(image, drawable);
  if (exported == GIMP_EXPORT_EXPORT) gimp_image_delete(image);
  if (!picture) return fail(picture.failure().text, nreturn);
  if (const gimp::Result<base::Done> written = gimp::write_picture(filename, *picture); !written)
    return fail(written.failure().text, nreturn);
}

}  // namespace

int main(int argc, char* argv[]) {
  static const GimpPlugInInfo info = {nullptr, nullptr, query, run};
  return gimp_main(&info, argc, argv);
}
