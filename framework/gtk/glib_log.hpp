#pragma once

namespace quillon::framework::gtk {

// Sends every GLib, GTK and WebKit log record of the process into
// quillon::log under its log domain as the target. Idempotent.
void route_glib_log();

}  // namespace quillon::framework::gtk
