/*
 * Computes MD5 hex digests with OpenSSL, random lowercase UUIDs with libuuid, and padded standard
 * base64 with libsodium, and checks or repairs UTF-8. When libsodium refuses a base64 text,
 * base64_refusal scans it again to say why. valid_utf8 and utf8_lossy walk the bytes alike: ASCII
 * bytes pass as they are, and any other byte goes to detail::utf8_step, which returns 0 on failure
 * and sets its out value to 0 for a sequence cut off by the end, or to the count of bad bytes
 * otherwise.
 */
#include "quillon/support/codec.hpp"

#include <openssl/evp.h>
#include <sodium.h>
#include <uuid/uuid.h>

#include "utf8_scan.hpp"

namespace quillon::codec {
namespace {

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why a text that the decoder refused is not padded standard base64.
std::string base64_refusal(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    // A '=' counts as misplaced when any non-'=' follows it anywhere later: for "ab=c" the loop
    // stops at offset 2 with "Invalid symbol 61, offset 2.".
    const bool misplaced_pad = c == '=' && text.find_first_not_of('=', i) != std::string_view::npos;
    if (misplaced_pad || (c != '=' && !is_base64_symbol(c))) {
      return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(i) + ".";
    }
  }
  // Reached only when every symbol is valid and every '=' is trailing.
  if (n % 4 != 0) return "Invalid input length.";
  const std::size_t last = text.find_last_not_of('=');
  // Either the text is all '=' or it ends with more than two of them: "ab======" has last = 1 and
  // 8 - 1 - 1 = 6 trailing.
  if (last == std::string_view::npos || n - 1 - last > 2) return "Invalid padding";
  // Length and padding look right, so the refusal is laid on the last non-pad symbol.
  return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
         std::to_string(last) + ".";
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // length receives the digest size, 16 for MD5; each byte becomes two digits, high nibble first,
  // so 0xA7 gives "a7".
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int k = 0; k < length; ++k) {
    out.push_back(kHex[digest[k] >> 4]);
    out.push_back(kHex[digest[k] & 0xF]);
  }
  return out;
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of the textual form plus the NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The length counts the terminating NUL: one input byte gives 5, for "AQ==" and the NUL.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes per full group of four symbols plus three spare for a last group: 8 symbols give
  // room for 9 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters are ignored and the variant is padded standard base64.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(base64_refusal(text));
  }
  out.resize(length);
  return out;
}

bool valid_utf8(std::string_view bytes, std::string* error) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    int bad = 0;
    const int len = detail::utf8_step(p + i, n - i, &bad);
    if (len == 0) {
      if (error) {
        *error = bad == 0 ? "incomplete utf-8 byte sequence from index " + std::to_string(i)
                          : "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
                                std::to_string(i);
      }
      return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && p[run] < 0x80) ++run;
    out.append(bytes.data() + i, run - i);
    i = run;
    if (i == n) break;
    int bad = 0;
    const int len = detail::utf8_step(p + i, n - i, &bad);
    if (len == 0) {
      out += detail::kReplacement;
      // A sequence cut off by the end yields one replacement for the whole tail, as "a\xE2\x82"
      // gives "a" and one detail::kReplacement; an invalid sequence skips only its bad bytes.
      i += bad == 0 ? n - i : static_cast<std::size_t>(bad);
    } else {
      out.append(bytes.data() + i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    }
  }
  return out;
}

}  // namespace quillon::codec
