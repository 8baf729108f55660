/*
 * Builds the splash as a hidden, frameless, fixed-size window, moves it to the middle of the
 * primary monitor in logical units and only then shows it, so it first appears already in place.
 */
#include "splash.hpp"

#include "config.hpp"
#include "plugins/window_manager/api.hpp"
#include "quillon/support/log.hpp"

namespace quillon::splash {
namespace {

constexpr double kWidth = 320;
constexpr double kHeight = 200;

}  // namespace

framework::Outcome<void> show_splash_window(framework::MainApp& app) {
  static const auto logger = quillon::log::target("quillon::splash");
  framework::WindowConfig config;
  config.label = "_splash";
  config.page = "splash.html";
  config.title = std::string(config::kProductName);
  config.inner_size = framework::LogicalSize{kWidth, kHeight};
  config.resizable = false;
  config.visible = false;
  config.decorations = false;
  auto built = app.build_window(config);
  if (!built) return fail(std::move(built).error());
  framework::MainWindow window = app.view(std::move(built).value());

  auto primary = window.primary_monitor();
  if (!primary) return fail(std::move(primary).error());
  // The lookup can succeed and still report no monitor, and that case is turned into an error as
  // well.
  if (!*primary) return fail(framework::Error{"no primary monitor"});
  // With a 1920 by 1080 logical primary monitor at (0, 0), the splash's top-left corner lands at
  // (960 − 160, 540 − 100) = (800, 440).
  const auto m = plugins::window_manager::monitor_logical_rect(**primary);

  // (left + width) / 2, not left + width / 2: the primary monitor starts at (0, 0).
  const framework::LogicalPosition position{(m.x + m.width) * 0.5 - kWidth / 2, (m.y + m.height) * 0.5 - kHeight / 2};
  // Position, size, shadow and show each log their own failure and carry on, so a splash that
  // cannot be placed is still shown.
  if (auto done = window.set_position(position); !done) {
    QLOG_ERROR(logger, "Failed to set position, error: {}", done.error().message);
  }
  if (auto done = window.set_size({kWidth, kHeight}); !done) {
    QLOG_ERROR(logger, "Failed to set size, error: {}", done.error().message);
  }
  if (auto done = window.set_shadow(); !done) {
    QLOG_ERROR(logger, "Failed to set shadow, error: {}", done.error().message);
  }
  if (auto done = window.show(); !done) {
    QLOG_ERROR(logger, "Failed to show, error: {}", done.error().message);
  }
  return {};
}

}  // namespace quillon::splash
