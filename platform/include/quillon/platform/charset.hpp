#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// The system's converter for codec::decode_text: the bytes of a legacy
// encoding, named as the Encoding Standard names it ("windows-1252",
// "Shift_JIS"), as UTF-8; each byte the converter refuses becomes U+FFFD.
// None when the system has no converter for the encoding.
std::optional<std::string> decode_legacy(std::string_view bytes, std::string_view encoding);

}  // namespace quillon::platform
