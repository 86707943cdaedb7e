// Loading the image module: looked for beside the program (a build folder) and in the
// library folder of the prefix it was installed into, never on a search path, so that no
// environment can put other code into the converter.
#include "convert/image_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <array>

namespace convert {
namespace {

std::string program_folder() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void ImageModule::start() {
  const std::string folder = program_folder();
  if (folder.empty()) {
    why_ = "the program's folder is unknown";
    return;
  }
  std::string errors;
  for (const std::string& path :
       {folder + "/" + kImageModuleFile, folder + "/../lib/zirn/" + kImageModuleFile}) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    // Kept loaded for the rest of the process: the library's threads and types live in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = ::dlerror();
      why_ = e != nullptr ? e : "the image module does not load";
      return;
    }
    using Entry = ImageLibrary* (*)(const ModuleSettings*);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kImageModuleEntry));
    if (entry == nullptr) {
      why_ = path + " is not the image module";
      return;
    }
    ModuleSettings settings = settings_;
    settings.argv0 = argv0_.c_str();
    library_ = entry(&settings);
    if (library_ == nullptr) {
      why_ = "libvips did not start";
      return;
    }
    end_ = reinterpret_cast<void (*)()>(::dlsym(handle, kImageModuleEnd));
    return;
  }
  why_ = std::string(kImageModuleFile) + " is not installed beside the program";
}

ImageModule::~ImageModule() {
  if (end_ != nullptr) end_();
}

Result<ImageLibrary*> ImageModule::get() {
  std::call_once(once_, [this] { start(); });
  if (library_ == nullptr) return Failure{Problem::no_library, why_};
  return library_;
}

}  // namespace convert
