#include "quillon/support/files.hpp"

namespace quillon::files {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

Result<std::string> file_name_of_url(std::string_view url) {
  // The fragment goes first, since a '?' inside it would otherwise cut the path short.
  url = url.substr(0, url.find('#'));
  url = url.substr(0, url.find('?'));
  const auto slash = url.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (name.empty()) return fail(std::string("the download URL names no file"));
  if (name == "." || name == "..") return fail("the download URL names no file: \"" + std::string(name) + "\"");
  for (const char c : name) {
    if (c == '\\' || c == ':') {
      return fail("the file name of the download URL holds a '" + std::string(1, c) + "': " + std::string(name));
    }
    if (is_control(static_cast<unsigned char>(c))) {
      return fail(std::string("the file name of the download URL holds a control character"));
    }
  }
  return std::string(name);
}

}  // namespace quillon::files
