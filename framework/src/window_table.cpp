/*
 * Implements WindowTable as a map from label to Entry, with every public method holding mutex_. An
 * entry belongs to a backend only when its stored pointer is that backend's address, so a handle
 * of a closed window whose label was reused finds nothing. A pending call is stored twice, under
 * its callback id and its error id, and each record names the other id so that taking either one
 * removes both. Handlers are copied out and once-listeners are moved out, so callers run them
 * after the lock is released.
 */
#include "window_table.hpp"

namespace quillon::framework {

std::shared_ptr<WindowBackend> WindowTable::find(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  // The returned shared pointer keeps the backend alive even if the window is removed afterwards.
  return it == windows_.end() ? nullptr : it->second.backend;
}

std::vector<std::shared_ptr<WindowBackend>> WindowTable::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<WindowBackend>> result;
  result.reserve(windows_.size());
  for (const auto& [label, entry] : windows_) result.push_back(entry.backend);
  return result;
}

// Takes no lock itself: callers must already hold mutex_.
WindowTable::Entry* WindowTable::live_entry(const WindowBackend& backend) {
  const auto it = windows_.find(backend.label());
  if (it == windows_.end() || it->second.backend.get() != &backend) return nullptr;
  return &it->second;
}

bool WindowTable::is_live(const WindowBackend& backend) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(backend.label());
  return it != windows_.end() && it->second.backend.get() == &backend;
}

void WindowTable::add(const std::string& label, std::shared_ptr<WindowBackend> backend) {
  std::lock_guard lock(mutex_);
  // Adding a label that already exists replaces its entry, dropping the old handlers, listeners
  // and pending calls.
  windows_[label] = Entry{std::move(backend), {}, {}, {}};
}

bool WindowTable::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  // Erasing an absent label does nothing, but the result still reports whether the table is empty.
  return windows_.empty();
}

void WindowTable::add_handler(const WindowBackend& backend, WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  if (auto* entry = live_entry(backend)) entry->handlers.push_back(std::move(handler));
}

void WindowTable::add_once_listener(const WindowBackend& backend, const std::string& event, OnceListener listener) {
  std::lock_guard lock(mutex_);
  if (auto* entry = live_entry(backend)) entry->once_listeners.emplace(event, std::move(listener));
}

void WindowTable::add_call(const WindowBackend& backend, CallbackId callback, CallbackId error, ReplyId reply) {
  std::lock_guard lock(mutex_);
  if (auto* entry = live_entry(backend)) {
    // With callback 1000 and error 1001, the table gets calls[1000] = {reply, 1001} and
    // calls[1001] = {reply, 1000}.
    entry->calls[callback] = PendingCall{reply, error};
    entry->calls[error] = PendingCall{reply, callback};
  }
}

std::optional<std::vector<WindowEventHandler>> WindowTable::handlers(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy is returned, so the handlers run outside the lock and may add new handlers as they run.
  return it->second.handlers;
}

std::vector<OnceListener> WindowTable::take_once_listeners(const std::string& label, const std::string& event) {
  std::vector<OnceListener> taken;
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return taken;
  auto [first, last] = it->second.once_listeners.equal_range(event);
  // Listeners with the same key sit in a multimap in insertion order, so they come back in the
  // order they were registered. They are moved out before the range is erased.
  for (auto l = first; l != last; ++l) taken.push_back(std::move(l->second));
  it->second.once_listeners.erase(first, last);
  return taken;
}

std::optional<ReplyId> WindowTable::take_call(const WindowBackend& backend, CallbackId id) {
  std::lock_guard lock(mutex_);
  auto* entry = live_entry(backend);
  if (!entry) return std::nullopt;
  const auto it = entry->calls.find(id);
  if (it == entry->calls.end()) return std::nullopt;
  // The record is copied before the erase. After it, taking the other id of the same call finds
  // nothing, so the reply is returned only once.
  const PendingCall call = it->second;
  entry->calls.erase(it);
  entry->calls.erase(call.other);
  return call.reply;
}

void WindowTable::end_calls(const std::string& label) {
  std::lock_guard lock(mutex_);
  // This works by label without a liveness check, and an unknown label is ignored.
  if (const auto it = windows_.find(label); it != windows_.end()) it->second.calls.clear();
}

}  // namespace quillon::framework
