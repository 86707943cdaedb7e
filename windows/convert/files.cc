// Files by their wide names, written beside the target and renamed into place.
#include "windows/convert/files.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include "windows/convert/wide.h"

namespace winconvert {
namespace {

using convert::Problem;

// The temporary files being written, for remove_temporary_files.
std::mutex temporaries_mutex;
// The set is built on the first call and handed out without a lock, so a caller must hold
// temporaries_mutex for as long as it uses the reference; remove_temporary_files can run on
// another thread.
std::set<std::wstring>& temporaries() {
  static std::set<std::wstring> names;
  return names;
}

std::wstring wide_name(const std::string& name) { return utf16(name); }

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  // The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
  // undefined. High 1 and low 5 give 0x100000005.
  return {info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | std::uint64_t{info.nFileIndexLow}};
}

Failure is_a_folder() { return Failure{Problem::system, "Is a directory"}; }

// Reads up to `count` bytes from `offset` on; fewer only at the end of the file.
Result<std::vector<std::uint8_t>> read_at(HANDLE file, std::uint64_t offset, std::size_t count) {
  // The buffer starts at the full count and is cut at the end to what was really read, so a short
  // result never carries zero padding.
  std::vector<std::uint8_t> bytes(count);
  std::size_t done = 0;
  while (done < count) {
    // The position travels with each read, so the result does not depend on where the file pointer
    // stands; a duplicated standard input shares its pointer with the original handle. An offset
    // of 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    // ReadFile counts in 32 bits, so a long read goes in steps of at most 1 GiB: 2.5 GiB takes
    // rounds of 1, 1 and 0.5.
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - done, 1U << 30));
    DWORD got = 0;
    if (::ReadFile(file, bytes.data() + done, ask, &got, &at) == 0) {
      const DWORD e = ::GetLastError();
      // A read with an explicit offset at or past the end fails with this code instead of
      // succeeding with zero bytes, so it ends the loop and is no error.
      if (e == ERROR_HANDLE_EOF) break;
      return system_failure(e);
    }
    if (got == 0) break;  // the file shrank since it was opened: what is there
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

// The whole of a pipe, or too_large past the bound.
Result<std::vector<std::uint8_t>> read_pipe(HANDLE pipe) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0) {
      const DWORD e = ::GetLastError();
      // When the writer closes its end, ReadFile reports a broken pipe; that is the normal end of
      // piped input.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return bytes;
      return system_failure(e);
    }
    if (got == 0) return bytes;
    // Tested before the bytes are appended, so the vector never grows past the bound. Exactly 256
    // MiB is accepted and one byte more is refused.
    if (bytes.size() + got > kMaxPipedInput)
      return Failure{Problem::too_large, "more than 256 MiB on standard input"};
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
}

// The folder a full name is in: up to its last separator.
std::wstring folder_of(const std::wstring& full) {
  // The separator stays on the result, because callers append a file name directly and because a
  // root needs it: "C:\a.png" gives "C:\", while "C:" alone would mean the current folder of that
  // drive.
  const std::size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : full.substr(0, slash + 1);
}

std::wstring full_name(const std::wstring& name) {
  // With no buffer the call returns the length including the terminating null; the second call
  // returns it without, and the resize drops the spare character. A name the system cannot expand
  // is passed on as it is.
  const DWORD n = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (n == 0) return name;
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
  full.resize(written);
  return full;
}

}  // namespace

Handle& Handle::operator=(Handle&& other) noexcept {
  // The other handle is emptied before reset closes the one held here, so each handle keeps
  // exactly one owner to close it.
  if (this != &other) reset(std::exchange(other.h_, INVALID_HANDLE_VALUE));
  return *this;
}

void Handle::reset(HANDLE h) {
  // Called without an argument this just closes. The field then holds INVALID_HANDLE_VALUE, so a
  // later reset or the destructor does not close the same handle twice.
  if (valid()) ::CloseHandle(h_);
  h_ = h;
}

Failure system_failure(DWORD error) {
  // Several codes share one sentence here. Memory errors get a Problem of their own and no text,
  // so callers can tell them from other system failures.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return Failure{Problem::system, "No such file or directory"};
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return Failure{Problem::system, "Permission denied"};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Failure{Problem::system, "No space left on device"};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Failure{Problem::system, "File exists"};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Failure{Problem::out_of_memory, ""};
    default:
      break;
  }
  wchar_t* text = nullptr;
  // The system allocates the text itself and stores its address through the cast pointer, hence
  // the LocalFree below. Inserts are ignored because there are no arguments to fill them with.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string said = n > 0 && text != nullptr ? utf8(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  // The system's sentence without its full stop and line end, as the other reasons are.
  while (!said.empty() &&
         (said.back() == '\n' || said.back() == '\r' || said.back() == '.' || said.back() == ' '))
    said.pop_back();
  // Covers a code the system has no text for, and a text that was nothing but stops and spaces:
  // code 1234 becomes "Windows error 1234".
  if (said.empty()) said = "Windows error " + std::to_string(error);
  return Failure{Problem::system, said};
}

Result<Input> Input::open(const std::string& name) {
  Input in;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (name == "-") {
    const HANDLE standard = ::GetStdHandle(STD_INPUT_HANDLE);
    // A missing handle counts as an unknown type, so it takes the read_pipe path and the failing
    // read there supplies the error.
    const DWORD type = standard == nullptr || standard == INVALID_HANDLE_VALUE
                           ? FILE_TYPE_UNKNOWN
                           : ::GetFileType(standard);
    if (type == FILE_TYPE_CHAR)
      return Failure{Problem::refused, "will not read a picture from a terminal"};
    if (type != FILE_TYPE_DISK) {
      Result<std::vector<std::uint8_t>> bytes = read_pipe(standard);
      if (!bytes) return bytes.failure();
      // The size is taken before the bytes are moved out. identity_ stays empty for held input,
      // since a pipe has no volume and index to compare with an output's.
      in.size_ = bytes->size();
      in.held_ = std::move(*bytes);
      in.is_held_ = true;
      return in;
    }
    // Standard input is duplicated so that the Input owns a handle of its own; closing it later
    // leaves the process's standard input open.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(standard, &info) == 0 ||
        ::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &file, 0, FALSE,
                          DUPLICATE_SAME_ACCESS) == 0) {
      // A file the system does not say who it is (wine's for a file redirected from
      // Linux): read whole, as a pipe is.
      Result<std::vector<std::uint8_t>> bytes = read_pipe(standard);
      if (!bytes) return bytes.failure();
      in.size_ = bytes->size();
      in.held_ = std::move(*bytes);
      in.is_held_ = true;
      return in;
    }
  } else {
    // A folder opens only with backup semantics, so that it is told apart from a file.
    file = ::CreateFileW(wide_name(name).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_failure();
  }
  // Ownership is taken before the checks, so each early return below also closes the file.
  in.file_.reset(file);
  if (::GetFileType(file) != FILE_TYPE_DISK) return Failure{Problem::not_regular, ""};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) == 0) return system_failure();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return is_a_folder();
  // The size is fixed here and first_bytes clamps to it, so bytes added to the file afterwards are
  // not read.
  in.size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  in.identity_ = identity_of(info);
  return in;
}

Result<std::vector<std::uint8_t>> Input::first_bytes(std::size_t count) const {
  if (is_held_) {
    const std::size_t n = std::min(count, held_.size());
    return std::vector<std::uint8_t>(held_.begin(), held_.begin() + static_cast<long>(n));
  }
  // The smaller of the two is chosen in 64 bits; it cannot exceed count, so the cast back loses
  // nothing. Asking for more than the file holds gives a shorter vector, not a failure.
  return read_at(file_.get(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(count, size_)));
}

Result<ExistingOutput> look_at_output(const std::string& name) {
  const std::wstring wide = wide_name(name);
  // The name itself, not what a link or junction there points to.
  const Handle file(::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD e = ::GetLastError();
    // This code means that only the last component is missing. A missing folder usually comes as
    // ERROR_PATH_NOT_FOUND and leaves here as a failure.
    if (e != ERROR_FILE_NOT_FOUND) return system_failure(e);
    // A new file: its folder must be there.
    const DWORD folder = ::GetFileAttributesW(folder_of(full_name(wide)).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES) return system_failure();
    if ((folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return Failure{Problem::system, "Not a directory"};
    // An empty `file` tells the caller that the target will be new.
    return ExistingOutput{};
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Failure{Problem::not_regular, ""};
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file.get(), &info) == 0) return system_failure();
  // Tested before the directory bit, because a junction carries both attributes and should be
  // refused as a link, not reported as a folder.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return Failure{Problem::refused, "a symbolic link or junction; not followed on Windows"};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return is_a_folder();
  return ExistingOutput{identity_of(info), static_cast<std::uint32_t>(info.nNumberOfLinks)};
}

Status replaceable(const std::string& name, const ExistingOutput& existing) {
  const DWORD attributes = ::GetFileAttributesW(wide_name(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return system_failure();
  // Borrows the access-denied code so that a read-only target is refused in the same words as one
  // the system itself denies.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return system_failure(ERROR_ACCESS_DENIED);
  if (existing.links > 1) return Failure{Problem::refused, "has other hard links; not replaced"};
  return convert::Done{};
}

// A constructor cannot return a failure, so it is kept in failure_ for ready and commit to report.
// The shared counter gives each attempt in this process a new number and the process id keeps
// running processes apart, as in ".zirn-convert-4120-0.tmp".
PendingOutput::PendingOutput(std::string name) : target_(full_name(wide_name(name))) {
  static std::atomic<unsigned> made{0};
  const std::wstring folder = folder_of(target_);
  // A name of its own in the target's folder, so that the rename stays on one volume;
  // CREATE_NEW, so that it is never a file that was there.
  for (int tries = 0; tries < 100 && !file_.valid(); ++tries) {
    temporary_ = folder + L".zirn-convert-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(made.fetch_add(1)) + L".tmp";
    {
      // The name is listed before the file is created, so the file never exists unlisted. It is
      // taken back when creation fails, since the name is then not this object's.
      const std::lock_guard<std::mutex> lock(temporaries_mutex);
      temporaries().insert(temporary_);
    }
    file_.reset(::CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) {
      const DWORD e = ::GetLastError();
      {
        const std::lock_guard<std::mutex> lock(temporaries_mutex);
        temporaries().erase(temporary_);
      }
      // Only a name already in use is worth another try with the next number; another error would
      // meet the next name too, so it ends the loop.
      if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
        failure_ = system_failure(e);
        break;
      }
    }
  }
  // Reached when all hundred names were in use: the loop ran out without recording a failure.
  if (!file_.valid() && !failure_) failure_ = system_failure(ERROR_FILE_EXISTS);
}

PendingOutput::~PendingOutput() {
  // The handle goes first, because the file was opened without sharing and cannot be deleted while
  // it is open.
  file_.reset();
  // With failure_ set, temporary_ names a file this object did not create, so it is left alone. A
  // commit that failed leaves committed_ false, and the file is removed here.
  if (!committed_ && !temporary_.empty() && !failure_) ::DeleteFileW(temporary_.c_str());
  const std::lock_guard<std::mutex> lock(temporaries_mutex);
  temporaries().erase(temporary_);
}

Status PendingOutput::ready() const {
  if (failure_) return *failure_;
  return convert::Done{};
}

Status PendingOutput::commit(std::span<const std::uint8_t> bytes) {
  if (failure_) return *failure_;
  std::size_t done = 0;
  // Empty input skips the loop and still goes through the rename, giving an empty file.
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
    if (::WriteFile(file_.get(), bytes.data() + done, ask, &wrote, nullptr) == 0)
      return system_failure();
    done += wrote;
  }
  // Flushed before the rename, so that a power cut cannot leave the target's name on bytes that
  // never reached the disk.
  if (::FlushFileBuffers(file_.get()) == 0) return system_failure();
  // Closed before the rename, which would otherwise fail with a sharing violation on the open
  // file.
  file_.reset();
  // An existing target keeps what it had (its attributes, ACL, streams, creation time)
  // and gets the new bytes; a new one is the temporary file renamed, never over a file
  // that appeared since the run looked.
  const bool exists = ::GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES;
  const BOOL moved =
      exists ? ::ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                              REPLACEFILE_WRITE_THROUGH, nullptr, nullptr)
             : ::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH);
  if (moved == 0) return system_failure();
  // Set only once the target has its new name; each earlier return leaves the temporary file for
  // the destructor to remove.
  committed_ = true;
  return convert::Done{};
}

void remove_temporary_files() {
  // Held through the loop, so that no PendingOutput on another thread adds or erases a name while
  // the set is walked.
  const std::lock_guard<std::mutex> lock(temporaries_mutex);
  for (const std::wstring& name : temporaries()) ::DeleteFileW(name.c_str());
  temporaries().clear();
}

}  // namespace winconvert
