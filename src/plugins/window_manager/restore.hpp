#pragma once
// Restoring the saved layout behind the splash window, and showing it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/awaitable.hpp>

#include "manager.hpp"
#include "quillon/framework/app.hpp"
#include "quillon/framework/runtime.hpp"

namespace quillon::plugins::window_manager {

// Per window label, the event set by the first page load after a restore.
class PageLoadedEvents {
 public:
  // A fresh unset event under `label`, replacing any earlier one.
  framework::AsyncEvent insert_fresh(const std::string& label);
  void set(const std::string& label);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, framework::AsyncEvent> events_;
};

inline constexpr std::chrono::seconds kPageLoadWait{5};

// Builds every window of the current layout hidden and waits for each page's
// first load (at most kPageLoadWait per window). Fails when the monitors
// cannot be queried or the current layout is missing.
asio::awaitable<framework::Outcome<void>> open_current_layout(framework::App app, framework::Window from,
                                                          std::shared_ptr<WindowLayoutsManager> manager,
                                                          std::shared_ptr<PageLoadedEvents> events);

// The layout copy to restore: the saved windows when the last restore was
// shown (`opened`), else one default window. None when the layout is missing.
std::optional<WindowLayout> prepare_current_layout(WindowLayoutsManager& manager, const MonitorSnapshot& snapshot);

// Marks the layout opened and shows and focuses its windows in label order.
// False when the current layout is missing.
asio::awaitable<bool> show_layout_windows(std::shared_ptr<WindowLayoutsManager> manager, framework::App app);

void on_page_load(WindowLayoutsManager& manager, PageLoadedEvents& events, const framework::Window& window,
                  const framework::PageLoadPayload& payload);

}  // namespace quillon::plugins::window_manager
