#pragma once

namespace quillon::framework::gtk {

// Sends every GLib, GTK and WebKit log record of the process into
// quillon::log under its log domain as the target. Idempotent.
void route_glib_log();

// While an object of this class lives, the warnings that GLib code writes on
// this thread are dropped: around a library call whose failure the caller
// reports in its own words.
class QuietGlibWarnings {
 public:
  QuietGlibWarnings();
  ~QuietGlibWarnings();
  QuietGlibWarnings(const QuietGlibWarnings&) = delete;
  QuietGlibWarnings& operator=(const QuietGlibWarnings&) = delete;

 private:
  bool was_quiet_;
};

}  // namespace quillon::framework::gtk
