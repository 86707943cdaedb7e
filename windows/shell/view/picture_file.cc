// Reading a picture file on Windows.
#include "windows/shell/view/picture_file.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "picture/format.h"

namespace view {
namespace {

// A file handle, closed when it goes.
class File {
 public:
  explicit File(HANDLE h) : h_(h) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  [[nodiscard]] HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

base::Result<picture::Frame, base::Reason> open_picture(const std::wstring& name) {
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device or pipe opens
  // and is refused by its type, unread.
  const File file(CreateFileW(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return base::Reason{"it does not open"};
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return base::Reason{"not a regular file"};
  std::vector<std::uint8_t> bytes(picture::kPictureBytes);
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &read,
                  nullptr))
      return base::Reason{"it does not read"};
    if (read == 0) break;
    got += read;
  }
  bytes.resize(got);
  return picture::decode_picture(bytes);
}

}  // namespace view
