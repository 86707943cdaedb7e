// libvips started for the process, once: the untrusted loaders blocked unless allowed,
// every message of the library kept for the input concerned, and its error text taken
// a line at a time.
#include "images/vips_library.h"

#include <gmodule.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "images/image_in.h"

namespace images {
namespace {

// The last warning the library gave: some loaders fail with nothing in the error text
// but what they warned of (a PNG chunk's CRC error, say). One for the process, like the
// error text, and as much its input's own: a failure's text is taken only when that
// input was alone in the library (the run's only one, or done again alone). Not
// thread_local: a module's dynamic thread-local storage trips LeakSanitizer's scan of it.
std::mutex warning_mutex;
std::string last_warning;

// The library keeps one error text for the whole process, which every thread's failure
// adds to: inputs use it side by side (shared), and an input that failed while others
// were at work does its work again alone (exclusive).
std::shared_mutex use;
// Taken by an input that waits to work alone, and passed through by each that starts
// side by side: so that one waiting to be alone is not kept waiting by the others
// starting anew, as a lock that prefers sharers would.
std::mutex waiting_to_be_alone;
bool untrusted = false;     // the untrusted loaders allowed; set once, when it starts
bool shared = false;        // more than one input worked on at once
int threads_per_input = 1;  // threads one input may use

}  // namespace

bool untrusted_allowed() { return untrusted; }
int threads_each() { return threads_per_input; }
bool side_by_side() { return shared; }
std::shared_mutex& library_use() { return use; }
std::mutex& turnstile() { return waiting_to_be_alone; }

void keep_warning(const char* message) {
  const std::lock_guard<std::mutex> lock(warning_mutex);
  last_warning = message != nullptr ? message : "";
}

std::string take_warning() {
  const std::lock_guard<std::mutex> lock(warning_mutex);
  return std::exchange(last_warning, {});
}

std::string take_error() {
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const std::unique_ptr<char, GFree> text(vips_error_buffer_copy());
  std::string warning = take_warning();
  std::string line = text && *text ? std::string(text.get()) : std::move(warning);
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  if (const std::size_t colon = line.find(": ");
      colon != std::string::npos && line.find(' ') > colon)
    line.erase(0, colon + 2);
  return line;
}

// The loaders any input may reach: the common formats, each through libvips's own
// loader from a source of ours. Every other loader (ImageMagick's, and those libvips
// itself calls untrusted: FITS, Matlab, its own format, matrices, CSV, PDF, OpenEXR,
// JPEG 2000, Radiance...) is blocked unless the user allows the untrusted ones.
constexpr std::array kTrustedLoaders = {
    "VipsForeignLoadPng",  "VipsForeignLoadJpeg", "VipsForeignLoadNsgif",
    "VipsForeignLoadWebp", "VipsForeignLoadTiff", "VipsForeignLoadHeif",
    "VipsForeignLoadJxl",  "VipsForeignLoadSvg",  "VipsForeignLoadPpm"};

namespace {

// The trusted formats' loaders that libvips keeps in modules of their own.
constexpr std::array kTrustedModules = {"vips-heif.so", "vips-jxl.so"};

// libvips started, in the decoding process without the untrusted loaders, with only the
// trusted formats' modules: its start would load every module of its folder, and
// ImageMagick's, poppler's and OpenSlide's (and what they link) are a third of the
// process's start for loaders that are blocked. VIPSHOME names a prefix where no module
// can be (/proc, where nobody makes a file), and the two are loaded from the folder the
// build found, before the loaders are blocked and unblocked.
bool init_with_trusted_modules(const char* argv0) {
  if (::setenv("VIPSHOME", "/proc", 1) != 0 || vips_init(argv0) != 0) return false;
  for (const char* name : kTrustedModules) {
    GModule* module =
        g_module_open((std::string(ZIRN_VIPS_MODULES) + "/" + name).c_str(), G_MODULE_BIND_LAZY);
    // Kept for the process's life: its types live in it.
    if (module != nullptr) g_module_make_resident(module);
  }
  return true;
}

}  // namespace

bool start_vips(const char* argv0, int jobs, int threads, bool allow_untrusted, bool alone) {
  static const bool started = [&] {
    if (alone && !allow_untrusted ? !init_with_trusted_modules(argv0) : vips_init(argv0) != 0)
      return false;
    // Every message of every part of the library (GLib's own warnings included) is
    // kept for the input concerned, never printed: what matters of it comes back as
    // that input's error.
    g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
          if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                        G_LOG_LEVEL_MESSAGE)) != 0)
            keep_warning(message);
        },
        nullptr);
    untrusted = allow_untrusted;
    // zirn's own module for other programs (vips/), where the system's modules are loaded
    // (--allow-untrusted): the converter reads and writes pictures itself, and a raw
    // picture is never an image to it.
    for (const char* ours : {"VipsForeignLoadZirn", "VipsForeignSaveZirn"})
      vips_operation_block_set(ours, TRUE);
    if (!allow_untrusted) {
      vips_block_untrusted_set(TRUE);
      vips_operation_block_set("VipsForeignLoad", TRUE);
      for (const char* loader : kTrustedLoaders) vips_operation_block_set(loader, FALSE);
      // Blocking is for reading strangers' files; a saver only writes our own frame. The
      // library marks JPEG XL's and ImageMagick's savers untrusted with their loaders.
      for (const char* saver : {"VipsForeignSaveJxl", "VipsForeignSaveMagick"})
        vips_operation_block_set(saver, FALSE);
    }
    // Every image is read once: nothing to gain from the operation cache.
    vips_cache_set_max(0);
    // Images converted side by side each get one thread; one image gets them all.
    shared = jobs > 1 && !alone;
    if (jobs > 1) vips_concurrency_set(1);
    threads_per_input = jobs > 1 ? 1 : std::clamp(threads, 1, 64);
    return true;
  }();
  return started;
}

void end_vips() { vips_shutdown(); }

}  // namespace images
