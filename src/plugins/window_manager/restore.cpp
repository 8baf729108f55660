/*
 * Restores the current layout in two stages linked by its opened flag. open_current_layout
 * snapshots the monitors on the main thread and lets prepare_current_layout choose the saved
 * windows or one default. It then spawns one task per window that builds it hidden and waits for
 * its first page load, returning once a Countdown shows every task has ended. show_layout_windows
 * later shows the windows and sets opened again, so a restore that never reached it falls back to
 * the default window next time.
 */
#include "restore.hpp"

#include <atomic>
#include <utility>
#include <vector>

#include "api.hpp"
#include "log.hpp"
#include "managed_window.hpp"
#include "window_events.hpp"

namespace quillon::plugins::window_manager {

namespace {

// Counts the restore tasks of one call down; the last one to end wakes the call.
struct Countdown {
  std::atomic<std::size_t> remaining;
  framework::AsyncEvent done;
};

// Runs on every exit of a task, early returns included. fetch_sub returns the count before the
// decrement, so only the task that sees 1 sets done: with three tasks the counts go 3, 2, 1, 0.
struct CountdownGuard {
  std::shared_ptr<Countdown> countdown;
  ~CountdownGuard() {
    if (countdown->remaining.fetch_sub(1) == 1) countdown->done.set();
  }
};

asio::awaitable<void> open_layout_window(framework::App app, WindowProps props,
                                         std::shared_ptr<PageLoadedEvents> events,
                                         std::shared_ptr<Countdown> countdown) {
  CountdownGuard guard{std::move(countdown)};
  const std::string label = props.label;
  if (!co_await build_managed_window(app, props)) co_return;
  // A load reported before this point is not seen: the wait then runs out.
  framework::AsyncEvent loaded = events->insert_fresh(label);
  co_await loaded.wait_for(kPageLoadWait);
}

}  // namespace

framework::AsyncEvent PageLoadedEvents::insert_fresh(const std::string& label) {
  std::lock_guard lock(mutex_);
  return events_.insert_or_assign(label, framework::AsyncEvent{}).first->second;
}

// A label with no entry is ignored, and entries are never removed, so later loads only set an
// event again.
void PageLoadedEvents::set(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = events_.find(label); it != events_.end()) it->second.set();
}

// If the callback does not run, copy stays empty. With saved windows and opened set, opened is
// cleared and a save is due only when validate_layout_positions reports one; otherwise the props
// become one default window on the primary monitor, or on a default MonitorRect, and a save is
// always due.
std::optional<WindowLayout> prepare_current_layout(WindowLayoutsManager& manager, const MonitorSnapshot& snapshot) {
  std::optional<WindowLayout> copy;
  bool save_due = false;
  manager.with_current_layout([&](WindowLayout& layout) {
    if (!layout.propses.empty() && layout.opened) {
      layout.opened = false;
      save_due = validate_layout_positions(layout, snapshot);
    } else {
      layout.propses.clear();
      WindowProps props = default_main_window_props(snapshot.primary.value_or(MonitorRect{}));
      layout.propses.emplace(props.label, std::move(props));
      save_due = true;
    }
    copy = layout;
  });
  if (save_due) manager.save();
  return copy;
}

asio::awaitable<framework::Outcome<void>> open_current_layout(framework::App app, framework::Window from,
                                                          std::shared_ptr<WindowLayoutsManager> manager,
                                                          std::shared_ptr<PageLoadedEvents> events) {
  auto snapshot = co_await from.on_main<MonitorSnapshot>(snapshot_monitors);
  if (!snapshot) co_return fail(std::move(snapshot).error());
  auto layout = prepare_current_layout(*manager, *snapshot);
  if (!layout) co_return fail(framework::Error{std::string(kMissingLayoutText)});

  LabelledProps pairs(layout->propses.begin(), layout->propses.end());
  sort_by_window_label(pairs);
  // Zero tasks would never set done, so the wait is skipped.
  if (pairs.empty()) co_return framework::Outcome<void>{};
  auto countdown = std::make_shared<Countdown>();
  // Set before any task is spawned, so an early finisher cannot count down from zero.
  countdown->remaining = pairs.size();
  for (auto& [label, props] : pairs) {
    props.visible = false;
    framework::spawn([app, props = std::move(props), events, countdown](framework::AbortToken) {
      return open_layout_window(app, props, events, countdown);
    });
  }
  // Every task ends within its own bound: a window build plus kPageLoadWait.
  co_await countdown->done.wait_for(std::chrono::hours(1));
  co_return framework::Outcome<void>{};
}

namespace {

// On the main thread, where each call answers with its outcome.
void show_windows_in_order(const framework::App& app, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (auto window = app.get_window(label)) show_and_focus(app, *window);
  }
}

}  // namespace

// Moves the last-focused label to the end so that window is shown, and so focused, last: labels
// main, a-2, b-3 with a-2 last focused are shown as main, b-3, a-2. A last-focused label outside
// the layout is still appended.
bool show_layout_again(const framework::App& app, WindowLayoutsManager& manager) {
  const auto last = last_focused_label(app);
  if (!last) return false;
  auto labels = sorted_layout_labels(manager);
  if (!labels) return false;
  std::erase(*labels, *last);
  labels->push_back(*last);
  show_windows_in_order(app, *labels);
  return true;
}

asio::awaitable<bool> show_layout_windows(std::shared_ptr<WindowLayoutsManager> manager, framework::App app) {
  // The windows are called outside the manager's lock (their event handlers
  // take it), and the file is written off the main thread.
  std::vector<std::string> labels;
  // opened is set before the windows are shown and saved afterwards even if showing failed, which
  // is only logged.
  const bool found = manager->with_current_layout([&](WindowLayout& layout) {
    LabelledProps pairs(layout.propses.begin(), layout.propses.end());
    sort_by_window_label(pairs);
    for (const auto& [label, props] : pairs) labels.push_back(label);
    layout.opened = true;
  });
  if (!found) co_return false;
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto show = app.on_main<void>([labels](framework::MainApp& main) -> framework::Outcome<void> {
    show_windows_in_order(main, labels);
    return {};
  });
  if (auto shown = co_await std::move(show); !shown) {
    QLOG_ERROR(logger(), "Failed to show window: error: {}", shown.error().message);
  }
  manager->save();
  co_return true;
}

void on_page_load(WindowLayoutsManager& manager, PageLoadedEvents& events, const framework::Window& window,
                  const framework::PageLoadPayload& payload) {
  const std::string& label = window.label();
  // Labels starting with an underscore are skipped entirely, without even setting their event.
  if (label.starts_with('_')) return;
  QLOG_DEBUG(logger(), "on_page_load: window: {}, payload: {}", label, framework::debug_text(payload));
  // Set before the about:blank check, so a blank first load still ends the restore wait.
  events.set(label);
  if (payload.url.starts_with("about:blank")) return;
  bool changed = false;
  manager.with_current_layout([&](WindowLayout& layout) {
    auto it = layout.propses.find(label);
    if (it == layout.propses.end() || it->second.url == payload.url) return;
    it->second.url = payload.url;
    changed = true;
  });
  if (changed) manager.save_debounced();
}

}  // namespace quillon::plugins::window_manager
