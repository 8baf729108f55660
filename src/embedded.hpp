#pragma once
// What each build of the shell compiles in (cmake/QuillonShell.cmake): the
// embedded web UI and the build settings. src/config reads them.
#include <span>

#include "quillon/framework/config.hpp"

namespace quillon::embedded {
std::span<const framework::Asset> assets();
extern const char* const update_endpoint;  // "" means no endpoint list
extern const char* const updater_pubkey;   // "" means no key: every update installation fails
extern const char* const identifier;
}  // namespace quillon::embedded
