#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/support/result.hpp"

namespace quillon::codec {

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view bytes);
// A random version-4 UUID, 36 characters, lower-case, hyphenated.
std::string uuid_v4();
// Standard base64 (RFC 4648, '+' and '/', padding required).
std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// True when the bytes are valid UTF-8. On failure `error` receives the
// decoder's text: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
bool valid_utf8(std::string_view bytes, std::string* error = nullptr);
// Decodes UTF-8 replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillon::codec
