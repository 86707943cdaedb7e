// The decoding process and its wire.
#include "windows/convert/worker.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "windows/convert/files.h"

namespace winconvert {

using convert::Failure;
using convert::Problem;
using convert::Result;

namespace wire {
namespace {

// Appends the value's bytes as they lie in memory, in the machine's own byte order and with no
// padding between fields. T has to be trivially copyable, and its width is part of the wire:
// callers cast to fixed-size types so that Reader::get takes back the same count.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// The length goes first, as 32 bits, so that Reader::text knows where the text ends; there is no
// terminator.
void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads the fields of a reply or request in order; any read past the end fails them all.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  T get() {
    // at_ never passes the end, so the subtraction cannot wrap. A failed read returns zero and
    // leaves at_ where it was; ok_ stays false from then on, so callers may read several fields
    // and check once.
    T value{};
    if (bytes_.size() - at_ < sizeof value) {
      ok_ = false;
      return value;
    }
    // Copied rather than cast, because fields are packed and may be misaligned: a request's width
    // starts at byte 2.
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string text() {
    const std::uint32_t n = get<std::uint32_t>();
    // The length comes from the other process, so it is held against the bytes left before a
    // string of that size is made.
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return s;
  }
  // A view of the bytes after the last field read, not a copy: it is good only while the reader's
  // source lives.
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

Failure garbled() { return Failure{Problem::crashed, "its reply was cut short"}; }

// A failure reply's fields after its tag, or garbled.
Failure failure_in(Reader& r) {
  // The number is accepted only up to Problem::refused, so a value added after it in the enum
  // would be read as garbled until this bound moves.
  const auto problem = static_cast<Problem>(r.get<std::uint32_t>());
  std::string detail = r.text();
  if (!r.ok() || problem > Problem::refused) return garbled();
  return Failure{problem, std::move(detail)};
}

}  // namespace

std::vector<std::uint8_t> request(char op, imaging::Fit fit, const ImageHeader& header,
                                  std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> out;
  // The fixed fields take 1 + 1 + 3 x 4 = 14 bytes, so 64 spare bytes keep the image from being
  // copied again by a reallocation.
  out.reserve(image.size() + 64);
  // read_request takes these fields in this same order; the image has no length of its own and
  // simply runs to the end.
  put(out, op);
  put(out, static_cast<std::uint8_t>(fit));
  put(out, static_cast<std::int32_t>(header.width));
  put(out, static_cast<std::int32_t>(header.height));
  put(out, static_cast<std::int32_t>(header.orientation));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

Result<Request> read_request(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  Request q;
  q.op = r.get<char>();
  const auto fit = r.get<std::uint8_t>();
  q.header.width = r.get<std::int32_t>();
  q.header.height = r.get<std::int32_t>();
  q.header.orientation = r.get<std::int32_t>();
  // 'I' is what Decoder::identify sends and 'F' what Decoder::fitted sends. The bound on fit is
  // checked before the cast below turns the byte into an imaging::Fit.
  if (!r.ok() || (q.op != 'I' && q.op != 'F') || fit > 2)
    return Failure{Problem::refused, "not a request"};
  q.fit = static_cast<imaging::Fit>(fit);
  q.image = r.rest();
  return q;
}

std::vector<std::uint8_t> reply(const Failure& failure) {
  std::vector<std::uint8_t> out;
  // The first byte tells the replies apart: 'E' a failure, 'H' a header, 'P' a picture. With the
  // detail "60" a failure takes 1 + 4 + 4 + 2 = 11 bytes.
  put(out, 'E');
  put(out, static_cast<std::uint32_t>(failure.problem));
  put_text(out, failure.detail);
  return out;
}

std::vector<std::uint8_t> reply(const ImageHeader& header) {
  std::vector<std::uint8_t> out;
  put(out, 'H');
  put(out, static_cast<std::int32_t>(header.width));
  put(out, static_cast<std::int32_t>(header.height));
  put(out, static_cast<std::int32_t>(header.orientation));
  put_text(out, header.format);
  return out;
}

std::vector<std::uint8_t> reply(const imaging::LinearImage& image) {
  std::vector<std::uint8_t> out;
  put(out, 'P');
  put(out, static_cast<std::int32_t>(image.width));
  put(out, static_cast<std::int32_t>(image.height));
  const auto* p = reinterpret_cast<const std::uint8_t*>(image.rgb.data());
  // Raw floats, three a pixel. The largest picture read_image accepts, 512 x 480, takes 2949120
  // bytes after a 9-byte start, which fits under the 4 MiB that read_to_end allows.
  out.insert(out.end(), p, p + image.rgb.size() * sizeof(float));
  return out;
}

Result<ImageHeader> read_header(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const char tag = r.get<char>();
  // A failure has other fields after its tag, so it is split off before any of the header's are
  // read. An empty reply gives tag 0 and ends as garbled below.
  if (tag == 'E') return failure_in(r);
  ImageHeader h;
  h.width = r.get<std::int32_t>();
  h.height = r.get<std::int32_t>();
  h.orientation = r.get<std::int32_t>();
  h.format = r.text();
  if (tag != 'H' || !r.ok() || h.width < 1 || h.height < 1) return garbled();
  return h;
}

Result<imaging::LinearImage> read_image(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  const char tag = r.get<char>();
  if (tag == 'E') return failure_in(r);
  imaging::LinearImage image;
  image.width = r.get<std::int32_t>();
  image.height = r.get<std::int32_t>();
  // At most the picture's size: nothing larger is ever asked for.
  if (tag != 'P' || !r.ok() || image.width < 1 || image.height < 1 || image.width > 512 ||
      image.height > 480)
    return garbled();
  const std::span<const std::uint8_t> floats = r.rest();
  const std::size_t count = std::size_t{3} * static_cast<std::size_t>(image.width) *
                            static_cast<std::size_t>(image.height);
  // The size must match exactly, neither short nor long: a 2 x 1 image needs 6 floats, 24 bytes.
  // This is also what keeps the memcpy within rgb.
  if (floats.size() != count * sizeof(float)) return garbled();
  image.rgb.resize(count);
  std::memcpy(image.rgb.data(), floats.data(), floats.size());
  return image;
}

}  // namespace wire

namespace {

std::wstring decoder_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that does not fit returns the buffer's full size, so only a smaller count means it is
    // whole; otherwise the buffer doubles, from 260 to 520 and on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + kDecoderFile;
}

// Writes in pieces of at most 1 MiB, going on from however much each call took. False means the
// pipe broke, as when the decoder has ended.
bool write_all(HANDLE h, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 20));
    if (::WriteFile(h, bytes.data() + done, ask, &wrote, nullptr) == 0) return false;
    done += wrote;
  }
  return true;
}

std::vector<std::uint8_t> read_to_end(HANDLE h) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    // Once every write end is closed, ReadFile fails with a broken pipe; that is the normal end,
    // and what came before it is returned.
    if (::ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0 ||
        got == 0)
      return bytes;
    // Never more than a fitted picture and its header.
    if (bytes.size() + got > (std::size_t{4} << 20)) return {};
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
}

}  // namespace

// Runs one new decoder process for each request: limits set on a job, process started suspended
// and put into it, request written, reply read, then the exit judged. The reply is returned only
// when the process exits with 0 and sent something.
Result<std::vector<std::uint8_t>> Decoder::call(const std::vector<std::uint8_t>& request) const {
  const std::wstring program = decoder_path();
  if (program.empty() || ::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES)
    return Failure{Problem::no_library, "zirn-convert-decoder.exe is not beside the program"};
  // The job first: the decoder runs inside it from its first instruction.
  const Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return system_failure();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME |
      JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
      JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  // One process at a time in the job, so the decoder cannot start another.
  limits.BasicLimitInformation.ActiveProcessLimit = 1;
  // The limit counts in units of 100 ns: 60 seconds is 600000000.
  limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
      static_cast<LONGLONG>(max_seconds_) * 10'000'000;
  limits.ProcessMemoryLimit = static_cast<SIZE_T>(max_memory_mib_) << 20;
  if (::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) == 0)
    return system_failure();

  // Makes the handles inheritable, as the child's ends must be. The parent's ends lose the flag
  // below; a child holding the write end of its own input would never see that input end.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (::CreatePipe(&in_read, &in_write, &inherited, 0) == 0) return system_failure();
  Handle child_in(in_read), to_child(in_write);
  if (::CreatePipe(&out_read, &out_write, &inherited, 0) == 0) return system_failure();
  Handle from_child(out_read), child_out(out_write);
  // Only the child's ends are inherited.
  ::SetHandleInformation(to_child.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(from_child.get(), HANDLE_FLAG_INHERIT, 0);
  // What the codecs print is nobody's: the child's standard error is NUL.
  Handle null(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = child_in.get();
  start.hStdOutput = child_out.get();
  start.hStdError = null.get();
  // A decoder that crashes ends at once, with no error box or debugger waiting on a
  // user: the error mode is inherited.
  const UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  PROCESS_INFORMATION process{};
  // Quoted because the folder may contain spaces, and kept in a string of its own because
  // CreateProcessW may write to its command line.
  std::wstring command = L"\"" + program + L"\"";
  if (::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &start,
                       &process) == 0) {
    ::SetErrorMode(mode);
    return Failure{Problem::no_library,
                   "zirn-convert-decoder.exe did not start: " + system_failure().detail};
  }
  ::SetErrorMode(mode);
  const Handle child(process.hProcess), thread(process.hThread);
  if (::AssignProcessToJobObject(job.get(), child.get()) == 0) {
    ::TerminateProcess(child.get(), 1);
    // A process outside the job would run without limits, so it is ended while still suspended.
    return system_failure();
  }
  ::ResumeThread(thread.get());
  // The parent's copies of the child's ends have to go: with child_out open here, read_to_end
  // would wait for ever after the decoder exits.
  child_in.reset();
  child_out.reset();

  // A decoder stuck waiting uses no CPU time: ended by the clock.
  std::atomic<bool> timed_out{false};
  // It uses locals by reference, so it must be joined before call returns.
  std::thread watchdog([&] {
    // Ten times the CPU limit, in milliseconds: 60 becomes 600000. The usage text's largest,
    // 86400, gives 864000000, which still fits a DWORD.
    const DWORD patience = static_cast<DWORD>(max_seconds_) * 10'000U;
    if (::WaitForSingleObject(child.get(), patience) == WAIT_TIMEOUT) {
      timed_out = true;
      ::TerminateJobObject(job.get(), 1);
    }
  });
  // The decoder reads the whole request before it replies, so this cannot block on it.
  write_all(to_child.get(), request);
  // Closing the pipe is what tells the decoder that the request is complete.
  to_child.reset();
  // Read before waiting for the exit: a reply larger than the pipe's buffer would otherwise leave
  // both processes waiting on each other.
  std::vector<std::uint8_t> reply = read_to_end(from_child.get());
  ::WaitForSingleObject(child.get(), INFINITE);
  watchdog.join();
  DWORD status = 0;
  ::GetExitCodeProcess(child.get(), &status);
  if (status == 0 && !reply.empty()) return reply;

  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION used{};
  ::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &used, sizeof used,
                              nullptr);
  // The job ends a process that overruns its user time without telling the watchdog, so the time
  // used is compared with the limit as well.
  const bool out_of_time =
      timed_out ||
      used.TotalUserTime.QuadPart >= limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart;
  if (out_of_time) return Failure{Problem::too_slow, std::to_string(max_seconds_)};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION after{};
  ::QueryInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &after, sizeof after,
                              nullptr);
  // Either sign is enough: the decoder's own exit code for it, or a peak that reached the limit,
  // as when a codec died of a refused allocation.
  if (status == kDecoderOutOfMemory || after.PeakProcessMemoryUsed >= limits.ProcessMemoryLimit)
    return Failure{Problem::too_large_to_decode,
                   "over " + std::to_string(max_memory_mib_) + " MiB"};
  char code[40];
  // What is left is shown as the raw exit status; an access violation, for example, reads
  // "exception 0xC0000005".
  std::snprintf(code, sizeof code, "exception 0x%08lX", static_cast<unsigned long>(status));
  return Failure{Problem::crashed, code};
}

Result<ImageHeader> Decoder::identify(std::span<const std::uint8_t> image) const {
  // The request's layout is fixed, so the fit and header are filled with defaults here.
  const Result<std::vector<std::uint8_t>> r =
      call(wire::request('I', imaging::Fit::contain, {}, image));
  if (!r) return r.failure();
  return wire::read_header(*r);
}

Result<imaging::LinearImage> Decoder::fitted(std::span<const std::uint8_t> image,
                                             const ImageHeader& header, imaging::Fit fit) const {
  const Result<std::vector<std::uint8_t>> r = call(wire::request('F', fit, header, image));
  if (!r) return r.failure();
  return wire::read_image(*r);
}

}  // namespace winconvert
