#pragma once
#include <memory>
#include <string>

#include "quillon/framework/backend.hpp"

namespace quillon::framework::gtk {

// The GTK3 + WebKitGTK backend. Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 unless
// the user set it (blank windows otherwise on many GPUs and under Xvfb).
std::shared_ptr<AppBackend> make_backend();

// An error box of `text` with `detail` below it; returns once the user has
// closed it, at once when no display can be opened. Needs no backend, so that
// a failure before the event loop can be shown.
void show_error_box(const std::string& title, const std::string& text, const std::string& detail);

}  // namespace quillon::framework::gtk
