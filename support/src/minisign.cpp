/*
 * Parses a public key file and a detached signature file into fixed-size structs, then checks a
 * data stream against them with libsodium. Callers parse both texts first and pass the results to
 * verify, which shares no state with the parsers. verify hashes the whole stream with BLAKE2b and
 * checks the Ed25519 signature over that 64-byte hash. It then checks a second, global signature
 * over the signature bytes followed by the trusted comment. Parsing accepts both algorithm tags,
 * but only the prehashed kind passes verification.
 */
#include "quillon/support/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "quillon/support/codec.hpp"

namespace quillon::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Size of each chunk verify reads while hashing, 256 KiB; it changes memory use and the number of
// reads, never the hash.
constexpr std::size_t kReadBuffer = 256 * 1024;

// Drops spaces and tabs at both ends but carriage returns only at the end, so a leading '\r'
// stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The lines of a file, without line ends and without trailing empty lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // CRLF files give the same lines as LF files: "a\r\nb\r\n" yields "a" and "b".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without '\n' is kept; text ending in '\n' leaves the loop through the empty
    // check instead.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

// substr clamps to the string's length, so a line shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

// Accepts the two-line file form, whose untrusted comment text is ignored, or a bare key line on
// its own.
Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 2 && starts_with(lines[0], kUntrustedPrefix)) {
    key_line = lines[1];
  } else if (lines.size() == 1) {
    key_line = lines[0];
  } else {
    return fail(std::string("invalid public key: expected an untrusted comment line and a key line"));
  }
  auto bytes = codec::base64_decode(trim(key_line));
  if (!bytes) return fail("invalid public key: " + bytes.error());
  // The decoded key is 2 algorithm bytes, an 8-byte key id and a 32-byte public key, 42 bytes in
  // all.
  if (bytes->size() != 2 + 8 + 32) return fail(std::string("invalid public key: wrong length"));
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(std::string("invalid public key: unsupported algorithm"));
  PublicKey key;
  std::memcpy(key.key_id, bytes->data() + 2, 8);
  std::memcpy(key.key, bytes->data() + 10, 32);
  return key;
}

// Expects exactly four lines once trailing blank lines are dropped: untrusted comment, signature,
// trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4) return fail(std::string("invalid signature: expected four lines"));
  if (!starts_with(lines[0], kUntrustedPrefix)) {
    return fail(std::string("invalid signature: the first line must start with \"untrusted comment: \""));
  }
  if (!starts_with(lines[2], kTrustedPrefix)) {
    return fail(std::string("invalid signature: the third line must start with \"trusted comment: \""));
  }
  auto sig = codec::base64_decode(trim(lines[1]));
  if (!sig) return fail("invalid signature: " + sig.error());
  // 74 bytes: 2 algorithm bytes, an 8-byte key id, then the 64-byte signature.
  if (sig->size() != 2 + 8 + 64) return fail(std::string("invalid signature: wrong length"));
  auto global = codec::base64_decode(trim(lines[3]));
  if (!global) return fail("invalid signature: " + global.error());
  if (global->size() != 64) return fail(std::string("invalid signature: wrong global signature length"));
  // "ED" marks a signature over the hash of the data and "Ed" one over the raw data; both parse,
  // and the tag is kept so verify can refuse "Ed".
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail(std::string("invalid signature: unsupported algorithm"));

  Signature out;
  std::memcpy(out.algorithm, sig->data(), 2);
  std::memcpy(out.key_id, sig->data() + 2, 8);
  std::memcpy(out.signature, sig->data() + 10, 64);
  // The trusted comment keeps every byte after the prefix, spaces included; the global signature
  // covers exactly these bytes, so trimming them would break that check.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(out.global_signature, global->data(), 64);
  return out;
}

// Checks run in order: key id, algorithm, the data's signature, then the global signature. The
// first failure is returned, and an empty Status means success. The stream is read to its end
// unless an earlier check fails.
Status verify(const PublicKey& key, const Signature& sig, std::istream& data) {
  // sodium_init returns 1 when already initialised and a negative value only on failure, so
  // calling it on each verify is fine.
  if (sodium_init() < 0) return fail(std::string("failed to initialise the signature library"));
  if (std::memcmp(key.key_id, sig.key_id, sizeof key.key_id) != 0) return fail(std::string("signature key id mismatch"));
  if (sig.algorithm[0] != 'E' || sig.algorithm[1] != 'D') return fail(std::string("legacy signatures are not accepted"));

  crypto_generichash_state state;
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // Unkeyed BLAKE2b with a 64-byte output; this hash is the message an "ED" signature covers.
  crypto_generichash_init(&state, nullptr, 0, sizeof hash);
  std::vector<char> buf(kReadBuffer);
  // The last short read sets eofbit and failbit, yet gcount still counts its bytes, so the final
  // partial chunk is hashed before the loop ends.
  while (data) {
    data.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                              static_cast<unsigned long long>(data.gcount()));
  }
  // Only badbit means a read error; failbit from the final short read is the normal end of the
  // data.
  if (data.bad()) return fail(std::string("failed to read the signed data"));
  crypto_generichash_final(&state, hash, sizeof hash);

  if (crypto_sign_verify_detached(sig.signature, hash, sizeof hash, key.key) != 0) {
    return fail(std::string("signature verification failed"));
  }
  // The global message is the 64 signature bytes followed by the trusted comment, so changing
  // either makes this second check fail.
  std::vector<unsigned char> global_message(sig.signature, sig.signature + sizeof sig.signature);
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature, global_message.data(), global_message.size(), key.key) != 0) {
    return fail(std::string("global signature verification failed"));
  }
  return {};
}

}  // namespace quillon::minisign
