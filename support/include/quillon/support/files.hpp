#pragma once
#include <string>
#include <string_view>

#include "quillon/support/result.hpp"

namespace quillon::files {

// The archive file name of a download URL: the text after the last '/', with
// query and fragment dropped. Refuses "", ".", "..", '/', '\\', ':' and
// control characters (the error says why).
Result<std::string> download_file_name(std::string_view url);

}  // namespace quillon::files
