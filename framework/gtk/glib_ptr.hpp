#pragma once
// Owners of what GLib hands out: a reference of a GObject, memory to be
// released with g_free, or a reference of a boxed type with an unref function
// of its own. The release cannot be forgotten on an early return.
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

// A reference released by `unref`, e.g. Unref<webkit_user_script_unref>.
template <auto unref>
struct Unref {
  template <class T>
  void operator()(T* object) const {
    unref(object);
  }
};
template <class T, auto unref>
using RefPtr = std::unique_ptr<T, Unref<unref>>;

// An error that a GError** out-parameter filled in: take it over right after
// the call, GErrorPtr error(raw).
using GErrorPtr = RefPtr<GError, g_error_free>;
using GBytesPtr = RefPtr<GBytes, g_bytes_unref>;

// A list of strings that are each released with g_free, as GTK hands out
// file names.
struct GStringListFree {
  void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
};
using GStringListPtr = std::unique_ptr<GSList, GStringListFree>;

}  // namespace quillon::framework::gtk
