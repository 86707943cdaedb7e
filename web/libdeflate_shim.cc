// The few calls of libdeflate's interface the PNG writer makes, answered by our own
// compressor (web/deflate.h), for the WebAssembly build: the same PNG writer, smaller
// output than a stored one, no library to build. Compiled against libdeflate's header,
// so the calls are the ones the native build makes.
#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "web/deflate.h"

// The compressor has no state: every call is one whole stream.
struct libdeflate_compressor {};

namespace {

libdeflate_compressor the_compressor;

std::span<const std::uint8_t> bytes(const void* data, std::size_t n) {
  return {static_cast<const std::uint8_t*>(data), n};
}

}  // namespace

extern "C" {

libdeflate_compressor* libdeflate_alloc_compressor(int /*compression_level*/) {
  return &the_compressor;
}

void libdeflate_free_compressor(libdeflate_compressor* /*compressor*/) {}

std::size_t libdeflate_zlib_compress_bound(libdeflate_compressor* /*compressor*/,
                                           std::size_t in_nbytes) {
  return web::zlib_bound(in_nbytes);
}

std::size_t libdeflate_zlib_compress(libdeflate_compressor* /*compressor*/, const void* in,
                                     std::size_t in_nbytes, void* out,
                                     std::size_t out_nbytes_avail) {
  const std::vector<std::uint8_t> z = web::zlib_compress(bytes(in, in_nbytes));
  if (z.size() > out_nbytes_avail) return 0;
  std::memcpy(out, z.data(), z.size());
  return z.size();
}

std::uint32_t libdeflate_crc32(std::uint32_t crc, const void* buffer, std::size_t len) {
  return web::crc32(crc, bytes(buffer, len));
}

}  // extern "C"
