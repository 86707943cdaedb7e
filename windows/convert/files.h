// The converter's files on Windows: inputs opened by their wide names and known by their
// volume and file index (so that no output of a run can be one of them), and outputs written
// whole or not at all: the bytes go to a new file beside the target, are flushed to the
// disk, and only then take the target's name (ReplaceFileW over an existing file, which
// keeps its attributes, ACL and other streams as `cp` keeps a file's; MoveFileExW for a new
// one, which never replaces a file that appeared meanwhile).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/result.h"

namespace winconvert {

using convert::Failure;
using convert::Result;
using convert::Status;

// An owned file handle, closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset(HANDLE h = INVALID_HANDLE_VALUE);

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Who a file is: its volume and its index on it, the same through any of its names.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A failure of the system, in the words the Linux build uses for the same error ("No such
// file or directory"), so that a run says the same on both; other errors in the system's.
[[nodiscard]] Failure system_failure(DWORD error = ::GetLastError());

// Standard input read whole up to this much, as on Linux.
inline constexpr std::size_t kMaxPipedInput = std::size_t{256} << 20;

// An input: a regular file by name, or standard input ("-"), its bytes read on demand.
class Input {
 public:
  // "-": a file behind standard input is read in place, a pipe whole, a console refused.
  // Any other name must be a regular file (not a folder, device or pipe).
  [[nodiscard]] static Result<Input> open(const std::string& name);
  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] const std::optional<FileIdentity>& identity() const { return identity_; }
  // Up to `count` bytes from the start.
  [[nodiscard]] Result<std::vector<std::uint8_t>> first_bytes(std::size_t count) const;

 private:
  Handle file_;
  std::uint64_t size_ = 0;
  std::optional<FileIdentity> identity_;
  std::vector<std::uint8_t> held_;  // standard input from a pipe
  bool is_held_ = false;
};

// What an output name stands for now: nothing (a new file in an existing folder), or a
// regular file with its identity and whether it may be replaced.
struct ExistingOutput {
  std::optional<FileIdentity> file;
  std::uint32_t links = 1;
};
// Fails for a folder, a device, a link or junction (never followed: the target is the name
// given), or a name whose folder does not exist.
[[nodiscard]] Result<ExistingOutput> look_at_output(const std::string& name);
// Whether an existing target may be replaced: writable (not read-only) and without other
// hard links, which a replace would leave on the old bytes.
[[nodiscard]] Status replaceable(const std::string& name, const ExistingOutput& existing);

// An output being made: its temporary file exists from construction until it is committed
// or dropped (and removed).
class PendingOutput {
 public:
  explicit PendingOutput(std::string name);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  [[nodiscard]] Status ready() const;
  // Writes the bytes, flushes them and gives the file the target's name.
  [[nodiscard]] Status commit(std::span<const std::uint8_t> bytes);

 private:
  std::wstring target_, temporary_;
  Handle file_;
  std::optional<Failure> failure_;
  bool committed_ = false;
};

// Removes the temporary files still being written (Ctrl+C, the console closed): from the
// handler the system runs on a thread of its own.
void remove_temporary_files();

}  // namespace winconvert
