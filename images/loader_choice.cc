// The loaders' own claims, asked in turn, skipping the blocked ones; ImageMagick's guess
// from the whole input only where the untrusted loaders are allowed.
#include "images/loader_choice.h"

#include <vips/vips.h>

#include <span>
#include <vector>

#include "images/input_bytes.h"
#include "images/vips_library.h"

namespace images {
namespace {

// Text that begins like XML: SVG and ImageMagick's own drawing languages, which can name
// other local files to draw.
bool begins_like_xml(std::span<const std::uint8_t> head) {
  std::size_t i = head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
    ++i;
  return i < head.size() && head[i] == '<';
}

// The first loader by the library's order of priority that reads from a source, is not
// blocked and claims the source's content: the library's own search would return a
// blocked loader, which then refuses to run.
const char* claiming_loader(VipsSource* source) {
  const auto claims = [](void* item, void* a, void*) -> void* {
    auto* load_class = static_cast<VipsForeignLoadClass*>(item);
    const auto* operation_class = VIPS_OPERATION_CLASS(item);
    auto* in = static_cast<VipsSource*>(a);
    if (load_class->is_a_source == nullptr ||
        (operation_class->flags & VIPS_OPERATION_BLOCKED) != 0 || vips_source_rewind(in) != 0)
      return nullptr;
    return load_class->is_a_source(in) ? item : nullptr;
  };
  void* found = vips_foreign_map("VipsForeignLoad", claims, source, nullptr);
  return found != nullptr ? G_OBJECT_CLASS_NAME(found) : nullptr;
}

}  // namespace

std::string find_loader(const ImageSource& source) {
  const WatchedSource watched(source);
  const char* name = claiming_loader(watched.get());
  if (name == nullptr && untrusted_allowed()) {
    (void)take_error();
    const std::vector<std::uint8_t> whole =
        source.fd >= 0 ? whole_input(source) : std::vector<std::uint8_t>{};
    const std::span<const std::uint8_t> bytes = source.fd >= 0 ? whole : source.bytes;
    name = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  }
  if (name == nullptr) {
    (void)take_error();
    return {};
  }
  const char* nickname = vips_nickname_find(g_type_from_name(name));
  std::string loader = nickname != nullptr ? nickname : name;
  // A drawing is read only from a source of ours (above), never from a buffer's guess at
  // bytes that source did not claim.
  if (loader.starts_with("svgload") && !loader.ends_with("_source")) return {};
  if (loader.starts_with("magick") && begins_like_xml(first_bytes(source))) return {};
  return loader;
}

}  // namespace images
