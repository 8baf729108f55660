// The file name a download is saved under, taken from a URL a page or the
// update service gave: it must name one plain file inside the download folder.
#include "common.hpp"
#include "quillon/support/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = quillon::fuzz::text_of(data, size);
  const auto name = quillon::files::file_name_of_url(url);
  if (!name) return 0;
  FUZZ_CHECK(!name->empty() && *name != "." && *name != "..");
  for (const char c : *name) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '/' && c != '\\' && c != ':' && c != '?' && c != '#');
    FUZZ_CHECK(u >= 0x20 && u != 0x7f);
  }
  FUZZ_CHECK(url.find(*name) != std::string_view::npos);
  return 0;
}
