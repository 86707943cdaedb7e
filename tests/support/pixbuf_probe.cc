// Opens a file as a GTK program does, through GdkPixbuf (GDK_PIXBUF_MODULE_FILE says
// which loaders there are), and writes what it got: "WIDTH HEIGHT FORMAT\n", then the
// pixels as RGB rows. `pieces N`: fed to a GdkPixbufLoader for the picture's MIME type N
// bytes at a time, as image viewers feed it (with `--early 1`, the pixels written are
// those the loader's pixbuf holds after the last piece, before the load is closed: what a
// viewer shows while it waits); `file`: gdk_pixbuf_new_from_file. `type`:
// writes only the content type GIO guesses for the file, from its name and first 4 KiB as
// file managers do, or (`type -` PATH) from the bytes alone.
//   pixbuf_probe file PATH | pixbuf_probe pieces N PATH [--fit S] [--more M] [--early 1]
//   pixbuf_probe type [-] PATH
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// size-prepared: the size fitted within the asked square, as a thumbnailer asks it.
void fit_within(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  const int most = *static_cast<const int*>(data);
  if (width <= most && height <= most) return;
  if (width >= height)
    gdk_pixbuf_loader_set_size(loader, most, std::max(1, height * most / width));
  else
    gdk_pixbuf_loader_set_size(loader, std::max(1, width * most / height), most);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  std::string format = "?";
  if (mode == "type") {
    const bool bytes_alone = argc >= 4 && std::string(argv[2]) == "-";
    const char* path = bytes_alone ? argv[3] : argv[2];
    std::ifstream in(path, std::ios::binary);
    std::vector<char> head(4096);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    gchar* type = g_content_type_guess(bytes_alone ? nullptr : path,
                                       reinterpret_cast<const guchar*>(head.data()),
                                       static_cast<gsize>(in.gcount()), nullptr);
    std::printf("%s\n", type);
    g_free(type);
    return 0;
  }
  if (mode == "file") {
    pixbuf = gdk_pixbuf_new_from_file(argv[2], &error);
    if (pixbuf != nullptr) {
      GdkPixbufFormat* f = gdk_pixbuf_get_file_info(argv[2], nullptr, nullptr);
      if (f != nullptr) {
        gchar* name = gdk_pixbuf_format_get_name(f);
        format = name;
        g_free(name);
      }
    }
  } else if (mode == "pieces" && argc >= 4) {
    const std::size_t piece = std::stoul(argv[2]);
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    int fit = 0;
    std::size_t more = 0;
    bool early = false;
    for (int i = 4; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--fit") fit = std::stoi(argv[i + 1]);
      if (std::string(argv[i]) == "--more") more = std::stoul(argv[i + 1]);
      if (std::string(argv[i]) == "--early") early = std::string(argv[i + 1]) == "1";
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/x-zirn-picture", &error);
    if (loader == nullptr) {
      std::fprintf(stderr, "%s\n", error->message);
      return 1;
    }
    // Connected after the loader is made, as every caller can only do.
    if (fit > 0) g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_within), &fit);
    for (std::size_t at = 0; at < bytes.size() && error == nullptr; at += piece)
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at),
                              std::min(piece, bytes.size() - at), &error);
    const std::vector<guchar> mebibyte(std::size_t{1} << 20, 0xFF);
    for (std::size_t m = 0; m < more && error == nullptr; ++m)
      gdk_pixbuf_loader_write(loader, mebibyte.data(), mebibyte.size(), &error);
    GdkPixbuf* before_close = nullptr;
    if (early && error == nullptr && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr)
      before_close = gdk_pixbuf_copy(gdk_pixbuf_loader_get_pixbuf(loader));
    if (error == nullptr) gdk_pixbuf_loader_close(loader, &error);
    // A failed load may leave a pixbuf behind; as image viewers do, the error counts.
    pixbuf = error == nullptr ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr) g_object_ref(pixbuf);
    if (early && pixbuf != nullptr) {
      g_object_unref(pixbuf);
      pixbuf = before_close;
    } else if (before_close != nullptr) {
      g_object_unref(before_close);
    }
    if (error != nullptr) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    format = "zirn";
  }
  if (pixbuf == nullptr) {
    std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "no picture");
    return 1;
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::printf("%d %d %s\n", w, h, format.c_str());
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::fwrite(p + y * stride + x * channels, 1, 3, stdout);
  g_object_unref(pixbuf);
  return 0;
}
