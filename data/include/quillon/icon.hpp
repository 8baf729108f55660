#pragma once
// The application's icon (data/quillon.svg) as a 256 × 256 RGBA PNG, made at
// build time: the windows' icon, and the file installed for the desktop.
#include <span>

namespace quillon::icon {
std::span<const unsigned char> png();
}  // namespace quillon::icon
