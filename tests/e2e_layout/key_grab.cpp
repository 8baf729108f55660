/*
 * Grabs a key on the root window over a display connection of its own, catching a refused grab
 * rather than letting Xlib's default error handler end the process; closing that connection on
 * destruction releases the grab.
 */
#include "key_grab.hpp"

#include <X11/Xlib.h>

namespace quillon::e2e_layout {
namespace {
// File-wide because the error handler must be a plain function pointer, so it cannot reach the
// object.
bool refused = false;
}  // namespace

KeyGrab::KeyGrab(const char* key_name) : KeyGrab(key_name, ControlMask) {}

KeyGrab::KeyGrab(const char* key_name, unsigned int modifiers) : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  const KeySym key = XStringToKeysym(key_name);
  if (key == NoSymbol) return;
  // A key another client holds answers BadAccess, which would end the process.
  refused = false;
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
    refused = true;
    return 0;
  });
  XGrabKey(display_, XKeysymToKeycode(display_, key), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
           GrabModeAsync);
  // Waits for the server's reply, so a BadAccess reaches our handler before the previous one is
  // restored.
  XSync(display_, False);
  XSetErrorHandler(previous);
  held_ = !refused;
}

KeyGrab::~KeyGrab() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace quillon::e2e_layout
