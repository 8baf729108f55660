/*
 * Declares the plugin object the framework calls through its overridden hooks: setup with the app
 * and its config, an optional script, window creation, page loads and the command API. It keeps
 * the layouts manager and the page-load events as shared pointers, the form in which the restore
 * functions take them.
 */
#pragma once
// The window_manager plugin: its hooks and its 13 commands.
#include <memory>
#include <optional>
#include <string>

#include "manager.hpp"
#include "quillon/framework/plugin.hpp"
#include "restore.hpp"

namespace quillon::plugins::window_manager {

class WindowManagerPlugin : public framework::NativePlugin {
 public:
  WindowManagerPlugin(std::shared_ptr<WindowLayoutsManager> manager, std::shared_ptr<PageLoadedEvents> events);

  std::string name() const override;
  framework::Outcome<void> initialize(framework::App& app, const framework::Json& config) override;
  std::optional<std::string> initialization_script() const override;
  void created(framework::Window window) override;
  void on_page_load(framework::Window window, const framework::PageLoadPayload& payload) override;
  void extend_api(framework::Invoke invoke) override;

 private:
  std::shared_ptr<WindowLayoutsManager> manager_;
  std::shared_ptr<PageLoadedEvents> events_;
};

}  // namespace quillon::plugins::window_manager
