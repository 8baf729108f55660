/*
 * Loads the window layouts document into one shared manager and writes it back, either at once or
 * after a quiet delay. Every read and change works on the layouts under mutex_, through
 * with_current_layout or current_locked. Saves copy the layouts under the lock and write after
 * releasing it. save_debounced replaces any waiting save task with a new one tagged by
 * save_generation_, and flush_pending_save writes a still-pending change at exit. The manager must
 * be owned by a shared_ptr, because save_debounced calls shared_from_this.
 */
#include "manager.hpp"

#include <utility>

#include "api.hpp"
#include "log.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::plugins::window_manager {

namespace {

// Addresses of the application page: the app scheme, the app origin over the
// web schemes, and the development server.
constexpr std::string_view kAppPagePrefixes[] = {
    "about:blank", "frame.html", "app://", "https://localhost/", "http://localhost/", "http://localhost:",
};

bool is_app_page(std::string_view url) {
  for (auto prefix : kAppPagePrefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

// Reads the whole file, creating it empty when missing.
Result<std::string, WindowLayoutsError> read_layouts_file(const std::filesystem::path& path) {
  auto text = platform::files::read_document(path);
  if (!text) {
    auto error = std::move(text).error();
    // Only a failed read is logged here; a failure at any other step returns the same IOError
    // without logging.
    if (error.step == platform::files::DocumentError::Step::Read) {
      QLOG_ERROR(logger(), "Failed to read window layouts, error: {}", error.text);
    }
    return fail(WindowLayoutsError{WindowLayoutsError::Kind::IOError, std::move(error.text)});
  }
  std::string why;
  // Text that is not valid UTF-8 is refused before parsing, with the validator's reason in the
  // message.
  if (!codec::valid_utf8(*text, &why)) {
    QLOG_ERROR(logger(), "Failed to read window layouts, error: stream is not valid UTF-8: {}", why);
    return fail(WindowLayoutsError{WindowLayoutsError::Kind::IOError, "stream is not valid UTF-8: " + why});
  }
  // Leftovers of an interrupted replace are removed only after the file has been read and checked.
  for (const auto& leftover : platform::files::remove_replace_leftovers(path)) {
    QLOG_INFO(logger(), "Removed {}, left by an interrupted save", leftover.string());
  }
  return std::move(text).value();
}

}  // namespace

std::string debug_text(const WindowLayoutsError& error) {
  switch (error.kind) {
    case WindowLayoutsError::Kind::FailedToDeserialize:
      return "FailedToDeserialize { source: Error(" + json::debug_string(error.source) + ") }";
    case WindowLayoutsError::Kind::FailedToSerialize:
      return "FailedToSerialize { source: Error(" + json::debug_string(error.source) + ") }";
    case WindowLayoutsError::Kind::IOError: break;
  }
  // IOError, and any kind the switch does not return for, ends here, with the debug form of source
  // wrapped as IOError(Error { message: ... }).
  return "IOError(Error { message: " + json::debug_string(error.source) + " })";
}

Result<std::shared_ptr<WindowLayoutsManager>, WindowLayoutsError> load_window_layouts(
    const std::filesystem::path& path) {
  auto text = read_layouts_file(path);
  if (!text) return fail(std::move(text).error());
  // An empty file, including one just created because it was missing, starts from the default
  // layouts; the manager gets the default delay and writer.
  if (text->empty()) return std::make_shared<WindowLayoutsManager>(default_window_layouts(), path);
  auto layouts = parse_window_layouts(*text);
  // A parse failure yields no manager at all, and the file is left as it is.
  if (!layouts) {
    return fail(WindowLayoutsError{WindowLayoutsError::Kind::FailedToDeserialize, std::move(layouts).error()});
  }
  return std::make_shared<WindowLayoutsManager>(std::move(layouts).value(), path);
}

Result<void, WindowLayoutsError> write_window_layouts(utils::DocumentFile& file, utils::DocumentFile::Place place,
                                                      const WindowLayouts& layouts) {
  auto text = window_layouts_json(layouts);
  if (!text) {
    QLOG_ERROR(logger(), "Failed to serialize window layouts, error: {}", text.error());
    return fail(WindowLayoutsError{WindowLayoutsError::Kind::FailedToSerialize, std::move(text).error()});
  }
  // Both failures are logged before being returned, so callers may ignore the result.
  if (auto written = file.write(place, *text); !written) {
    QLOG_ERROR(logger(), "Failed to write window layouts, error: {}", written.error());
    return fail(WindowLayoutsError{WindowLayoutsError::Kind::IOError, std::move(written).error()});
  }
  return {};
}

asio::awaitable<void> save_layouts_later(std::shared_ptr<WindowLayoutsManager> manager, std::uint64_t generation) {
  // Aborted while asleep: a later change has started a newer delayed save.
  if (!co_await framework::sleep_for(manager->save_delay_)) co_return;
  manager->save();
  std::lock_guard lock(manager->mutex_);
  // Example: task 3 is writing when a change calls save_debounced and makes generation 4. Task 3
  // then leaves save_pending_ set, so task 4 or flush_pending_save still writes the newer change.
  if (manager->save_generation_ == generation) manager->save_pending_ = false;
}

WindowLayoutsManager::WindowLayoutsManager(WindowLayouts layouts, std::filesystem::path path,
                                           std::chrono::milliseconds save_delay, utils::DocumentFile::Writer writer)
    : layouts_(std::move(layouts)), file_(std::move(path), std::move(writer)), save_delay_(save_delay) {}

// Called with mutex_ held. The file's place and the copy of the layouts are taken together, so
// each copy is tied to the place it was taken at.
WindowLayoutsManager::Snapshot WindowLayoutsManager::snapshot_locked() { return {file_.take_place(), layouts_}; }

// The result is dropped because write_window_layouts logs its own failures.
void WindowLayoutsManager::write(const Snapshot& snapshot) {
  (void)write_window_layouts(file_, snapshot.place, snapshot.layouts);
}

// The caller must hold mutex_, and the pointer is valid only while the lock stays held.
WindowLayout* WindowLayoutsManager::current_locked() {
  const auto it = layouts_.layouts.find(layouts_.current);
  if (it != layouts_.layouts.end()) return &it->second;
  QLOG_ERROR(logger(), "Current layout {} not found in window layouts", layouts_.current);
  return nullptr;
}

bool WindowLayoutsManager::with_current_layout(const std::function<void(WindowLayout&)>& fn) {
  std::lock_guard lock(mutex_);
  WindowLayout* layout = current_locked();
  // fn runs while the lock is held; since std::mutex is not recursive, fn must not call methods
  // that lock mutex_.
  if (layout != nullptr) fn(*layout);
  return layout != nullptr;
}

void WindowLayoutsManager::save() {
  std::unique_lock lock(mutex_);
  const Snapshot snapshot = snapshot_locked();
  lock.unlock();
  write(snapshot);
}

void WindowLayoutsManager::save_debounced() {
  std::lock_guard lock(mutex_);
  // Example: three moves within a second abort the first two tasks while they sleep, so a single
  // write follows one delay after the last move.
  if (save_task_) save_task_->abort();
  const std::uint64_t generation = ++save_generation_;
  save_pending_ = true;
  // The task holds a shared_ptr to the manager, which keeps the manager alive until the delayed
  // save ends.
  save_task_ = framework::spawn(
      [self = shared_from_this(), generation](framework::AbortToken) { return save_layouts_later(self, generation); });
}

void WindowLayoutsManager::flush_pending_save() {
  std::unique_lock lock(mutex_);
  // Nothing pending, as after a save task has finished its write, means there is nothing to flush.
  if (!save_pending_) return;
  if (save_task_) save_task_->abort();
  const Snapshot snapshot = snapshot_locked();
  save_pending_ = false;
  lock.unlock();
  write(snapshot);
}

std::string WindowLayoutsManager::window_extra(const std::string& label) {
  std::string extra;
  with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(label); it != layout.propses.end()) extra = it->second.extra;
  });
  return extra;
}

void WindowLayoutsManager::put_window_props(const WindowProps& props) {
  // No save is scheduled when the current layout is missing, since nothing was stored.
  if (with_current_layout([&](WindowLayout& layout) { layout.propses.insert_or_assign(props.label, props); })) {
    save_debounced();
  }
}

WindowProps WindowLayoutsManager::put_new_window_props(WindowProps props, std::optional<std::int64_t> derived_number,
                                                       const std::function<bool(const std::string&)>& window_open) {
  // The lock is held across the whole label search, so window_open runs under it and two
  // concurrent calls cannot pick the same free label.
  std::unique_lock lock(mutex_);
  WindowLayout* layout = current_locked();
  if (derived_number) {
    auto taken = [&](const std::string& label) {
      return (layout != nullptr && layout->propses.contains(label)) || window_open(label);
    };
    // Example: starting from 42, with window-42 in the layout and window-43 free, the label
    // becomes window-43. When a derived number is given, any label already in props is
    // overwritten.
    for (std::int64_t n = *derived_number;; ++n) {
      props.label = "window-" + std::to_string(n);
      if (!taken(props.label)) break;
    }
  }
  // Without a current layout, the props come back with their chosen label but are neither stored
  // nor saved.
  if (layout == nullptr) return props;
  layout->propses.insert_or_assign(props.label, props);
  // Released first because save_debounced takes mutex_ itself.
  lock.unlock();
  save_debounced();
  return props;
}

void WindowLayoutsManager::set_window_extra(const std::string& label, const std::string& extra) {
  const bool found = with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(label); it != layout.propses.end()) it->second.extra = extra;
  });
  // Title, url and extra changes are saved at once, not debounced. An unknown label changes
  // nothing, but the save still runs while the layout exists.
  if (found) save();
}

void WindowLayoutsManager::set_window_title(const std::string& label, const std::string& title) {
  const bool found = with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(label); it != layout.propses.end()) it->second.title = title;
  });
  if (found) save();
}

void WindowLayoutsManager::set_window_url(const std::string& label, const std::string& url) {
  const bool found = with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(label); it != layout.propses.end()) it->second.url = url;
  });
  if (found) save();
}

void WindowLayoutsManager::on_window_moved(const std::string& label, double x, double y) {
  bool changed = false;
  with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(label); it != layout.propses.end()) {
      it->second.x = x;
      it->second.y = y;
      changed = true;
    }
  });
  // Moves and resizes arrive in bursts, so they use the delayed save; an unknown label schedules
  // none.
  if (changed) save_debounced();
}

void WindowLayoutsManager::on_window_resized(const std::string& label, double width, double height, bool fullscreen) {
  bool changed = false;
  with_current_layout([&](WindowLayout& layout) {
    if (auto it = layout.propses.find(label); it != layout.propses.end()) {
      it->second.width = width;
      it->second.height = height;
      it->second.fullscreen = fullscreen;
      changed = true;
    }
  });
  if (changed) save_debounced();
}

std::optional<WindowLayout> WindowLayoutsManager::validated_current_layout(const MonitorSnapshot& snapshot) {
  std::optional<WindowLayout> copy;
  bool adjusted = false;
  with_current_layout([&](WindowLayout& layout) {
    // The stored layout itself is corrected, so later saves keep the moved positions.
    adjusted = validate_layout_positions(layout, snapshot);
    copy = layout;
  });
  if (adjusted) save_debounced();
  return copy;
}

void WindowLayoutsManager::reset_window_layouts() {
  {
    std::lock_guard lock(mutex_);
    layouts_ = default_window_layouts();
  }
  save();
}

void WindowLayoutsManager::remove_window_props(const std::string& label) {
  const bool found = with_current_layout([&](WindowLayout& layout) {
    std::size_t app_pages = 0;
    // Example: with two app-page windows the label is erased. With exactly one, nothing is erased,
    // even when the label names another window. With none, it is erased.
    for (const auto& [_, props] : layout.propses) app_pages += is_app_page(props.url) ? 1 : 0;
    if (app_pages != 1) layout.propses.erase(label);
  });
  // The save is scheduled whenever the layout exists, even if nothing was erased.
  if (found) save_debounced();
}

}  // namespace quillon::plugins::window_manager
