#pragma once
// minisign verification: Ed25519 over the BLAKE2b-512 prehash of the file
// ("ED" signatures only; the legacy "Ed" form is refused), key id check, and
// the global signature over signature + trusted comment.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "quillon/support/result.hpp"

namespace quillon::minisign {

struct PublicKey {
  std::uint8_t key_id[8];
  std::uint8_t key[32];
};
struct Signature {
  std::uint8_t algorithm[2];
  std::uint8_t key_id[8];
  std::uint8_t signature[64];
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::uint8_t global_signature[64];
};

// Parse the text of a public-key file (untrusted comment line + key line) or a
// bare key line; the text of a signature file (four lines).
Result<PublicKey> parse_public_key(std::string_view text);
Result<Signature> parse_signature(std::string_view text);
// Reads `data` to its end in blocks of 256 KiB.
Status verify(const PublicKey& key, const Signature& sig, std::istream& data);

}  // namespace quillon::minisign
