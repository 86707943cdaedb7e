// Asks GNOME's thumbnail factory (libgnome-desktop's, which GNOME Files asks) for a file's
// thumbnail as GNOME Files does: whether a thumbnailer entry takes the file's type, then
// the thumbnail, made by the entry's command in the factory's bubblewrap sandbox. Writes
// "none" when no entry takes the type, "WIDTH HEIGHT" for a thumbnail, or
// "failed: MESSAGE" where GNOME Files would keep a failure mark.
//   gnome_thumbnail_probe PATH MIME-TYPE
#define GNOME_DESKTOP_USE_UNSTABLE_API
#include <gio/gio.h>
#include <libgnome-desktop/gnome-desktop-thumbnail.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  GFile* file = g_file_new_for_path(argv[1]);
  gchar* uri = g_file_get_uri(file);
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_TIME_MODIFIED, G_FILE_QUERY_INFO_NONE,
                                      nullptr, nullptr);
  if (info == nullptr) return 1;
  const auto mtime =
      static_cast<time_t>(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED));
  GnomeDesktopThumbnailFactory* factory =
      gnome_desktop_thumbnail_factory_new(GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL);
  if (!gnome_desktop_thumbnail_factory_can_thumbnail(factory, uri, argv[2], mtime)) {
    std::printf("none\n");
  } else {
    GError* error = nullptr;
    GdkPixbuf* thumb =
        gnome_desktop_thumbnail_factory_generate_thumbnail(factory, uri, argv[2], nullptr, &error);
    if (thumb != nullptr) {
      std::printf("%d %d\n", gdk_pixbuf_get_width(thumb), gdk_pixbuf_get_height(thumb));
      g_object_unref(thumb);
    } else {
      std::printf("failed: %s\n", error != nullptr ? error->message : "no thumbnail");
      if (error != nullptr) g_error_free(error);
    }
  }
  g_object_unref(factory);
  g_object_unref(info);
  g_free(uri);
  g_object_unref(file);
  return 0;
}
