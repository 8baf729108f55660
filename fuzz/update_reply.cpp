// The update service's reply body: decoded by its charset, parsed, and read as
// a release whose version is compared with ours. The first byte picks the
// charset label of the reply.
#include <array>

#include "common.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/semver.hpp"
#include "quillon/support/text_decoder.hpp"
#include "updater/check.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 11> kCharsets{
      "", "utf-8", "utf-16le", "utf-16be", "iso-8859-1", "shift_jis", "iso-2022-jp", "big5", "windows-1258",
      "x-user-defined", "no-such-charset"};
  if (size == 0) return 0;
  const std::string text = codec::decode_text(fuzz::text_of(data + 1, size - 1), kCharsets[data[0] % kCharsets.size()]);
  FUZZ_CHECK(codec::valid_utf8(text));
  const auto reply = json::parse(text);
  if (!reply) return 0;
  const auto release = updater::parse_remote_release(*reply, updater::kUpdateTarget);
  if (!release) {
    // Error texts are made from the reply as well.
    (void)release.error().display();
    (void)release.error().debug();
    return 0;
  }
  FUZZ_CHECK(!release->version.starts_with('v'));
  const auto ours = semver::parse("1.0.55");
  FUZZ_CHECK(ours.has_value());
  if (const auto theirs = semver::parse(release->version)) {
    FUZZ_CHECK(semver::compare(*theirs, *theirs) == 0);
    FUZZ_CHECK(semver::compare(*theirs, *ours) == -semver::compare(*ours, *theirs));
  }
  return 0;
}
