#pragma once
#include <string>
#include <string_view>

#include "quillon/support/result.hpp"

namespace quillon::files {

// The file name a URL ends in, which a download is saved under: the text
// after the last '/', with query and fragment dropped. Refuses "", ".", "..",
// '/', '\\', ':' and control characters (the error says why).
Result<std::string> file_name_of_url(std::string_view url);

}  // namespace quillon::files
