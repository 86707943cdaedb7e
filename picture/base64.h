// Base64 (RFC 4648, with padding), for the image payloads terminals take.
#pragma once

#include <string>
#include <string_view>

namespace picture {

std::string base64_encode(std::string_view bytes);
// The same characters appended to `out`. Pieces of the input whose sizes are multiples
// of three, appended one after the other, make the characters of the whole.
void base64_append(std::string& out, std::string_view bytes);

}  // namespace picture
