// A public key, a signature file and the signed bytes, separated by the first
// two NUL bytes of the input: the parsers and the verifier must refuse what is
// wrong without reading out of bounds, and never accept a signature that is
// not of the prehashed kind or not of the key.
#include <cstring>
#include <sstream>

#include "common.hpp"
#include "quillon/support/minisign.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::text_of(data, size);
  const std::string_view key_text = fuzz::take_until_nul(rest);
  const std::string_view signature_text = fuzz::take_until_nul(rest);

  const auto key = minisign::parse_public_key(key_text);
  const auto signature = minisign::parse_signature(signature_text);
  if (!key || !signature) return 0;
  std::istringstream signed_bytes{std::string(rest)};
  if (!minisign::verify(*key, *signature, signed_bytes)) return 0;
  FUZZ_CHECK(std::memcmp(signature->algorithm, "ED", 2) == 0);
  FUZZ_CHECK(std::memcmp(signature->key_id, key->key_id, sizeof key->key_id) == 0);
  return 0;
}
