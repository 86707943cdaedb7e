// libFuzzer target: the run-length deflate on any bytes, cut into pieces as kitty's
// strips are (the first two bytes choose the piece size, 64 bytes or more). The pieces
// joined must inflate (zlib) to the bytes exactly, the stream ending on its last byte;
// every write of the encoder stays inside the room it reserves (the sanitizers see to
// that).
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "picture/run_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 64 + (std::size_t{data[0]} << 8 | data[1]) * 4;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);
  picture::RunDeflate deflate;
  std::string stream, part;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, bytes.size() - at);
    deflate.compress(bytes.subspan(at, n), at + n == bytes.size(), part);
    stream += part;
    at += n;
  } while (at < bytes.size());

  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  std::vector<std::uint8_t> out(bytes.size() + 1);
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t made = out.size() - z.avail_out;
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole || made != bytes.size() || !std::equal(bytes.begin(), bytes.end(), out.begin()))
    std::abort();
  return 0;
}
