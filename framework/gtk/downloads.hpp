#pragma once
#include <webkit2/webkit2.h>

namespace quillon::framework::gtk {

// Downloads of the app origin go to the user's download folder under a free
// name; any other is refused.
void watch_downloads(WebKitWebContext* context);

}  // namespace quillon::framework::gtk
