#include "single_instance.hpp"

#include <chrono>
#include <utility>

#include <asio/error.hpp>

#include "quillon/framework/runtime.hpp"
#include "quillon/support/log.hpp"

namespace quillon::single_instance {
namespace wm = plugins::window_manager;

namespace {

// A start writes its request at once; a peer that takes longer is no start.
constexpr auto kRequestWait = std::chrono::seconds(2);

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = quillon::log::target("quillon::single_instance");
  return instance;
}

// On the main thread.
void bring_to_front(framework::App& app, wm::WindowLayoutsManager& manager) {
  if (wm::show_layout_again(app, manager)) return;
  // Start-up is still restoring the layout behind the splash: the splash
  // comes to the front, and start-up shows and focuses the layout when it is ready.
  if (auto splash = app.get_window("_splash")) (void)splash->set_focus();
}

asio::awaitable<void> answer(framework::App app, std::shared_ptr<wm::WindowLayoutsManager> manager,
                             platform::LaterStart start) {
  if (!co_await start.asks_to_show(kRequestWait)) {
    QLOG_WARN(logger(), "Refused a connection to the data folder's socket: it did not ask for the windows");
    co_return;
  }
  QLOG_INFO(logger(), "Another start on this data folder asked for the windows");
  // GCC 12: see gcc12_coroutines.hpp (made before the co_await).
  auto shown = app.on_main<void>([manager](framework::App& main) -> framework::Outcome<void> {
    bring_to_front(main, *manager);
    return {};
  });
  // Once the event loop has ended the start goes unanswered: it tries again
  // and owns the folder when this process has gone.
  if (!co_await std::move(shown)) co_return;
  co_await start.confirm();
}

asio::awaitable<void> serve(framework::App app, std::shared_ptr<wm::WindowLayoutsManager> manager,
                            platform::DataFolderOwner owner) {
  for (;;) {
    auto start = co_await owner.next_start();
    if (!start) {
      if (start.error() != asio::error::operation_aborted) {
        QLOG_ERROR(logger(), "Later starts on this data folder go unanswered: {}", start.error().message());
      }
      co_return;
    }
    framework::spawn([app, manager, start = std::move(start).value()](framework::AbortToken) {
      return answer(app, manager, start);
    });
  }
}

}  // namespace

void serve_later_starts(framework::App app, std::shared_ptr<wm::WindowLayoutsManager> manager,
                        platform::DataFolderOwner owner) {
  framework::spawn([app = std::move(app), manager = std::move(manager), owner = std::move(owner)](framework::AbortToken) {
    return serve(app, manager, owner);
  });
}

}  // namespace quillon::single_instance
