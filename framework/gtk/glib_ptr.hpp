#pragma once
// Owners of what GLib hands out: a reference of a GObject, or memory to be
// released with g_free. The release cannot be forgotten on an early return.
#include <glib-object.h>

#include <memory>

namespace quillon::framework::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
template <class T = gchar>
using GFreePtr = std::unique_ptr<T, GFree>;

}  // namespace quillon::framework::gtk
