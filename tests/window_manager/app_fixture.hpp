#pragma once
// An application with the window_manager plugin on the in-memory backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "managed_window.hpp"
#include "manager.hpp"
#include "plugin.hpp"
#include "quillon/framework/testing.hpp"

namespace quillon::plugins::window_manager::testing {

using framework::Json;
using framework::testing::TestApp;

inline WindowProps window_props(const std::string& label, double x = 100, double y = 100) {
  WindowProps p;
  p.url = "frame.html";
  p.label = label;
  p.x = x;
  p.y = y;
  p.width = 1000;
  p.height = 700;
  p.decorations = true;
  p.visible = true;
  return p;
}

inline WindowLayouts layouts_of(std::initializer_list<WindowProps> windows, bool opened = true) {
  WindowLayouts layouts = default_window_layouts();
  layouts.layouts.at(1).opened = opened;
  for (const auto& p : windows) layouts.layouts.at(1).propses[p.label] = p;
  return layouts;
}

// A window outside the layout ("_splash", "_update").
inline framework::WindowConfig plain_window(const std::string& label, const std::string& page, bool visible = true) {
  framework::WindowConfig config;
  config.label = label;
  config.page = page;
  config.visible = visible;
  return config;
}

class AppTest : public ::testing::Test {
 protected:
  // Starts the application with `layouts` in memory (nothing on disk yet)
  // and a hidden "_splash" window from which commands are sent.
  void start(WindowLayouts layouts = default_window_layouts()) {
    manager = std::make_shared<WindowLayoutsManager>(std::move(layouts), file);
    t = std::make_unique<TestApp>(
        [this](framework::Builder& b) { register_window_manager_plugin(b, manager, events); });
    ASSERT_TRUE(t->running());
    ASSERT_TRUE(t->build_window(plain_window("_splash", "splash.html", false)));
  }

  framework::App& app() { return t->app(); }
  framework::testing::TestBackend& backend() { return t->backend(); }

  // Builds a managed window on the main thread, as a command's task does.
  framework::Outcome<void> create(const WindowProps& props) {
    return t->run_on_main([&props](framework::MainApp& main) { return create_managed_window(main, props); });
  }

  // Builds a managed window the way the commands do, and waits for its hooks.
  void build(const WindowProps& props) {
    manager->put_window_props(props);
    ASSERT_TRUE(create(props));
    t->wait_idle();
  }

  // Waits until a build started by a command has made its last call that
  // waits for the main thread (the shadow), so no build outlives the test.
  bool built(const std::string& label) {
    return quillon::testing::wait_until([&] {
      const auto ops = backend().ops(label);
      return std::find(ops.begin(), ops.end(), "shadow") != ops.end();
    });
  }

  std::optional<framework::testing::Response> invoke(const std::string& command, Json args = Json::object(),
                                                     const std::string& from = "_splash") {
    return t->invoke(from, "plugin:window_manager|" + command, std::move(args));
  }

  Propses propses() {
    Propses out;
    manager->with_current_layout([&](WindowLayout& l) { out = l.propses; });
    return out;
  }

  std::string saved() { return quillon::testing::read_file(file); }

  quillon::testing::ScratchDir folder;
  std::filesystem::path file = folder / "windows.json";
  std::shared_ptr<WindowLayoutsManager> manager;
  std::shared_ptr<PageLoadedEvents> events = make_page_loaded_events();
  std::unique_ptr<TestApp> t;
};

}  // namespace quillon::plugins::window_manager::testing
