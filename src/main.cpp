// Process entry: configuration, data directory, logger, preferences, layouts,
// plugins, then the event loop. Any failure before the loop runs stops the
// process with a message and a non-zero status, leaving the failed file as it was.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge.hpp"
#include "commands/api.hpp"
#include "config.hpp"
#include "plugins/app_manager/api.hpp"
#include "plugins/container_client/api.hpp"
#include "plugins/log.hpp"
#include "plugins/preferences.hpp"
#include "plugins/window_manager/api.hpp"
#include "plugins/window_manager/manager.hpp"  // the complete WindowLayoutsError
#include "quillon/framework/app.hpp"
#include "quillon/framework/gtk.hpp"
#include "quillon/framework/runtime.hpp"
#include "quillon/platform/data_folder.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/support/log.hpp"
#include "shortcut.hpp"
#include "single_instance.hpp"
#include "splash.hpp"
#include "utils/logger.hpp"

namespace {

namespace wm = quillon::plugins::window_manager;
using quillon::framework::MainApp;
using quillon::framework::Outcome;

// Started from its desktop entry the shell has no terminal: the stop then
// also shows in a box, which names the file concerned (when there is one)
// and what the user can do about it.
int stop(const std::string& text, const std::filesystem::path& file = {}, const std::string& advice = {}) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!quillon::platform::stderr_is_terminal()) {
    const std::string title = std::string(quillon::config::kProductName) + " cannot start";
    if (file.empty()) {
      quillon::framework::gtk::show_error_box(title, text, {});
    } else {
      quillon::framework::gtk::show_error_box(title + ": " + file.filename().string(), text,
                                              "The file concerned: " + file.string() + "\n\n" + advice);
    }
  }
  return 1;
}

// Once the logger runs, a stop is also an error line in app.log.
int stop_logged(const std::string& text, const std::filesystem::path& file = {}, const std::string& advice = {}) {
  static const auto logger = quillon::log::target("quillon");
  QLOG_ERROR(logger, "{}", text);
  return stop(text, file, advice);
}

// For a file that the shell cannot read: `fresh` is what it starts with
// once the file is out of the way.
std::string mend_or_move_aside(const std::string& fresh) {
  return "Repair it, or move it aside to start with " + fresh + "; then start the program again.";
}

// How long a later start waits for the shell that owns its data folder to
// answer, or to end when it is ending.
constexpr auto kOwnerAnswerLimit = std::chrono::seconds(10);

// Another shell owns the folder: one line on stderr, and success.
int handed_over(const std::filesystem::path& app_data_dir) {
  std::fprintf(stderr, "%s already runs on %s: its windows were brought to the front.\n",
               std::string(quillon::config::kProductName).c_str(), app_data_dir.c_str());
  return 0;
}

int stop_unowned(const quillon::platform::DataFolderError& error, const std::filesystem::path& app_data_dir) {
  using Kind = quillon::platform::DataFolderError::Kind;
  if (error.kind == Kind::NoAnswer) {
    return stop(error.text + "; end that program or wait for it, then start this one again.");
  }
  return stop(error.text, app_data_dir / "instance.lock",
              "One shell runs per data folder, kept by a lock on this file: the folder must be writable and on a "
              "file system with file locks. Then start the program again.");
}

Outcome<void> setup_app(MainApp& app, const std::shared_ptr<wm::WindowLayoutsManager>& manager,
                    const quillon::platform::DataFolderOwner& owner) {
  quillon::single_instance::serve_later_starts(app, manager, owner);
  quillon::shortcut::register_shortcuts(app, manager);
  auto splash = quillon::splash::show_splash_window(app);
  // The first layout window then finds its web process started while the splash page loaded.
  if (splash) app.prepare_spare_view();
  return splash;
}

}  // namespace

int main() {
  const auto roaming = quillon::platform::roaming_data_dir();
  if (!roaming) return stop("Failed to resolve the application data directory");
  const auto app_data_dir = *roaming / quillon::config::identifier();
  // Before the logger: a start on a folder that another shell owns hands over
  // and writes nothing there. The folder stays owned until main returns.
  const auto owner = quillon::platform::own_data_folder(app_data_dir, kOwnerAnswerLimit);
  if (!owner) return stop_unowned(owner.error(), app_data_dir);
  if (!*owner) return handed_over(app_data_dir);
  const auto executable = quillon::platform::executable_path();
  if (!executable) return stop("Failed to resolve the executable's directory: " + executable.error());
  auto config = quillon::config::app_config(app_data_dir, executable->parent_path());

  using namespace quillon::utils::logger;
  auto logger_config = add_log_target(LoggerConfig{LevelFilter::Debug, {}, 1048576}, {Folder{app_data_dir}});
  if (auto started = init_logger(logger_config); !started) {
    return stop(started.error(), app_data_dir / "app.log",
                "Make its folder writable and the file readable and writable, or move the file aside; then start the "
                "program again.");
  }

  const auto preferences = app_data_dir / "preferences.json";
  auto store = quillon::plugins::preferences::open_preferences_store(preferences);
  if (!store) return stop_logged(store.error().message(), preferences, mend_or_move_aside("the default preferences"));
  const auto windows = app_data_dir / "windows.json";
  auto layouts = wm::load_window_layouts(windows);
  if (!layouts) {
    return stop_logged(wm::debug_text(layouts.error()), windows, mend_or_move_aside("the default window layout"));
  }
  auto manager = std::move(layouts).value();

  quillon::framework::Builder builder(std::move(config));
  quillon::plugins::log::register_log_plugin(builder);
  quillon::plugins::preferences::register_preferences_plugin(builder, std::move(store).value());
  wm::register_window_manager_plugin(builder, manager, wm::make_page_loaded_events());
  quillon::plugins::app_manager::register_app_manager_plugin(builder, quillon::plugins::app_manager::make_app_manager());
  quillon::plugins::container_client::register_container_client_plugin(builder);
  builder.invoke_handler(quillon::commands::main_invoke_handler(quillon::updater::configured_updater_settings()));
  builder.invoke_system(quillon::bridge::kRelayScript, quillon::bridge::invoke_responder);
  builder.setup([manager, owner = **owner](MainApp& app) { return setup_app(app, manager, owner); });

  auto ran = builder.run(quillon::framework::gtk::make_backend());
  // No worker may run on while main's objects and the statics are destroyed.
  quillon::framework::join_runtime();
  if (!ran) return stop_logged("Failed to run app. " + ran.error().message);
  return *ran;
}
