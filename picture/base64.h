// Base64 (RFC 4648, with padding), for the image payloads terminals take.
#pragma once

#include <string>
#include <string_view>

namespace picture {

std::string base64_encode(std::string_view bytes);

}  // namespace picture
