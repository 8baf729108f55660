#pragma once
#include <memory>

#include "quillon/framework/backend.hpp"

namespace quillon::framework::gtk {

// The GTK3 + WebKitGTK backend. Sets WEBKIT_DISABLE_DMABUF_RENDERER=1 unless
// the user set it (blank windows otherwise on many GPUs and under Xvfb).
std::shared_ptr<AppBackend> make_backend();

}  // namespace quillon::framework::gtk
