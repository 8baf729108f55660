#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "quillon/support/result.hpp"

namespace quillon::platform {

// The roaming application-data folder ($XDG_DATA_HOME, else ~/.local/share).
std::optional<std::filesystem::path> roaming_data_dir();
// The system temporary directory, absolute.
std::filesystem::path temp_dir();
// The running executable's canonical path.
Result<std::filesystem::path> executable_path();
// False for a program started from a desktop entry, whose standard error
// nobody sees.
bool stderr_is_terminal();
// The current user's login name.
Result<std::string> user_name();
// Opens a URL with the system's handler (xdg-open here), the URL as one
// argument; refuses URLs with control characters.
Status open_with_default_handler(const std::string& url);

}  // namespace quillon::platform
