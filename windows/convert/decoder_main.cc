// zirn-convert-decoder.exe: reads one image for zirn-convert.exe, in a process of its own
// that the converter holds in a job object (worker.h). Its standard input is one request,
// read whole; its standard output the one reply; it exits 0 after replying, and
// kDecoderOutOfMemory when memory ran out.
#include <windows.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "windows/convert/wic.h"
#include "windows/convert/worker.h"

namespace {

// A fault in a codec ends the process at once with the exception's code, which the
// converter reports: no error box, no debugger waiting for a user.
LONG WINAPI end_on_fault(EXCEPTION_POINTERS* fault) {
  ::TerminateProcess(::GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

std::vector<std::uint8_t> read_request() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == 0 ||
        got == 0)
      return bytes;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
}

void write_reply(const std::vector<std::uint8_t>& bytes) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote,
                    nullptr) == 0)
      return;
    done += wrote;
  }
}

std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& bytes) {
  namespace wire = winconvert::wire;
  const convert::Result<wire::Request> request = wire::read_request(bytes);
  if (!request) return wire::reply(request.failure());
  convert::Result<std::unique_ptr<winconvert::Images>> images = winconvert::Images::start();
  if (!images) return wire::reply(images.failure());
  if (request->op == 'I') {
    const convert::Result<winconvert::ImageHeader> header = (*images)->identify(request->image);
    return header ? wire::reply(*header) : wire::reply(header.failure());
  }
  const convert::Result<imaging::LinearImage> fitted =
      (*images)->fitted(request->image, request->header, request->fit);
  return fitted ? wire::reply(*fitted) : wire::reply(fitted.failure());
}

}  // namespace

int main() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(end_on_fault);
  try {
    write_reply(answer(read_request()));
    return 0;
  } catch (const std::bad_alloc&) {
    return static_cast<int>(winconvert::kDecoderOutOfMemory);
  }
}
