#pragma once
// The open windows by label, with what belongs to each: its event handlers,
// its once-listeners and the calls of its document that wait for a reply. Safe from
// any thread; no handler or listener runs under its lock.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillon/framework/backend.hpp"
#include "quillon/framework/window.hpp"

namespace quillon::framework {

using WindowEventHandler = std::function<void(MainWindow&, const WindowEvent&)>;
using OnceListener = std::function<void(std::optional<std::string>)>;

class WindowTable {
 public:
  std::shared_ptr<WindowBackend> find(std::string_view label) const;
  std::vector<std::shared_ptr<WindowBackend>> all() const;
  // True while `backend` is the live window of its label.
  bool is_live(const WindowBackend& backend) const;
  void add(const std::string& label, std::shared_ptr<WindowBackend> backend);
  // Forgets window `label`; true when no window is left.
  bool remove(const std::string& label);

  // Each of these attaches to `backend` only while it is live: a handle of a
  // closed window adds nothing to a later window of the same label.
  void add_handler(const WindowBackend& backend, WindowEventHandler handler);
  void add_once_listener(const WindowBackend& backend, const std::string& event, OnceListener listener);
  // A call of the page in `backend` whose message came with `reply`, known
  // under each of its two ids.
  void add_call(const WindowBackend& backend, CallbackId callback, CallbackId error, ReplyId reply);

  // The event handlers of window `label`; nothing when there is no such window.
  std::optional<std::vector<WindowEventHandler>> handlers(const std::string& label) const;
  // Removes and returns the once-listeners of `event` on window `label`.
  std::vector<OnceListener> take_once_listeners(const std::string& label, const std::string& event);
  // The reply that waits for call `id` of the page in `backend`, if any; the
  // call ends under both its ids.
  std::optional<ReplyId> take_call(const WindowBackend& backend, CallbackId id);
  // Forgets the calls of window `label`: its document has gone, and the
  // backend has given their replies back with it.
  void end_calls(const std::string& label);

 private:
  struct PendingCall {
    ReplyId reply;
    CallbackId other;
  };
  struct Entry {
    std::shared_ptr<WindowBackend> backend;
    std::vector<WindowEventHandler> handlers;
    std::multimap<std::string, OnceListener> once_listeners;
    std::unordered_map<CallbackId, PendingCall> calls;
  };
  Entry* live_entry(const WindowBackend& backend);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> windows_;
};

}  // namespace quillon::framework
