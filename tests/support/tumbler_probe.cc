// Asks the session bus's thumbnailer (org.freedesktop.thumbnails.Thumbnailer1, which the bus
// starts: Xfce's tumbler) for one file's thumbnail in each flavour named, as a file manager
// asks, and waits for the thumbnailer's own word that each request is done: a Finished
// signal for its handle, before it asks for the next. The signals are subscribed to before
// the first request, so none can be missed however fast the thumbnailer is. Writes every
// signal to standard error; an Error signal's message, or a call that fails, with status 1.
//   tumbler_probe URI MIME-TYPE FLAVOUR...
#include <gio/gio.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

constexpr const char* kName = "org.freedesktop.thumbnails.Thumbnailer1";
constexpr const char* kPath = "/org/freedesktop/thumbnails/Thumbnailer1";

struct Waiting {
  std::set<guint32> finished;  // every handle the thumbnailer said is done
  std::string error;           // the first Error signal's message
  GMainLoop* loop = nullptr;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  const std::string name = signal;
  gchar* text = g_variant_print(parameters, FALSE);
  std::fprintf(stderr, "tumbler_probe: %s %s\n", signal, text);
  g_free(text);
  if (name == "Finished") {
    guint32 handle = 0;
    g_variant_get(parameters, "(u)", &handle);
    waiting->finished.insert(handle);
  } else if (name == "Error" && waiting->error.empty()) {
    // (handle, failed URIs, error code, message)
    const gchar* message = nullptr;
    g_variant_get_child(parameters, 3, "&s", &message);
    waiting->error = message != nullptr ? message : "an error without a message";
  }
  g_main_loop_quit(waiting->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "tumbler_probe: no session bus: %s\n", error->message);
    return 1;
  }
  Waiting waiting;
  waiting.loop = g_main_loop_new(nullptr, FALSE);
  // No sender given: the thumbnailer's unique name is known only once the bus has started it.
  g_dbus_connection_signal_subscribe(bus, nullptr, kName, nullptr, kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, &waiting, nullptr);
  // One flavour at a time, as a file manager asks for the size it shows: tumbler's
  // thumbnailer threads, given two flavours of one file at once, now and then say both
  // are ready with only one saved.
  for (int i = 3; i < argc && waiting.error.empty(); ++i) {
    const gchar* uris[] = {argv[1], nullptr};
    const gchar* types[] = {argv[2], nullptr};
    // No time limit of our own (GDBus's default is 25 s): the bus starting the thumbnailer
    // on a loaded machine takes what it takes.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kName, kPath, kName, "Queue",
        g_variant_new("(^as^asssu)", uris, types, argv[i], "default", 0U), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
    if (reply == nullptr) {
      std::fprintf(stderr, "tumbler_probe: Queue for %s failed: %s\n", argv[i], error->message);
      return 1;
    }
    guint32 handle = 0;
    g_variant_get(reply, "(u)", &handle);
    g_variant_unref(reply);
    std::fprintf(stderr, "tumbler_probe: %s queued as %u\n", argv[i], handle);
    while (waiting.error.empty() && waiting.finished.count(handle) == 0)
      g_main_loop_run(waiting.loop);
  }
  g_main_loop_unref(waiting.loop);
  g_object_unref(bus);
  if (!waiting.error.empty()) {
    std::fprintf(stderr, "tumbler_probe: the thumbnailer failed: %s\n", waiting.error.c_str());
    return 1;
  }
  return 0;
}
