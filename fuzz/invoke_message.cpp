// The invoke messages that pages post on the host channel, handed to a running
// application (in-memory backend) with the shell's responder and the log and
// preferences plugins. An application command echoes its arguments, so every
// payload a page can send is also written back into the page.
#include <memory>

#include "bridge.hpp"
#include "common.hpp"
#include "plugins/log.hpp"
#include "plugins/preferences.hpp"
#include "quillon/framework/runtime.hpp"
#include "quillon/framework/testing.hpp"

using namespace quillon;
using framework::testing::TestApp;

namespace {

constexpr const char* kLabel = "window-1";

std::unique_ptr<TestApp> start_app() {
  const auto store = plugins::preferences::open_preferences_store(fuzz::scratch_dir() / "preferences.json");
  FUZZ_CHECK(store.has_value());
  auto app = std::make_unique<TestApp>([store = *store](framework::Builder& builder) {
    builder.invoke_system(bridge::kRelayScript, bridge::invoke_responder);
    builder.invoke_handler([](framework::Invoke invoke) { invoke.resolver.resolve(invoke.message.payload); });
    plugins::log::register_log_plugin(builder);
    plugins::preferences::register_preferences_plugin(builder, store);
  });
  FUZZ_CHECK(app->running());
  return app;
}

// A page may close its own window (and with it the application): start again.
TestApp& ready_app() {
  // The plugins hold strands of the runtime's pool, and the app lives until
  // the fuzzer exits: the pool is made first so that it is destroyed last.
  (void)framework::runtime();
  static std::unique_ptr<TestApp> app;
  if (!app || !app->running()) {
    app.reset();
    app = start_app();
  }
  if (!app->app().get_window(kLabel)) {
    framework::WindowConfig window;
    window.label = kLabel;
    window.page = "frame.html";
    FUZZ_CHECK(app->build_window(window));
  }
  return *app;
}

// A page may end the process (exit, relaunch): that would end the fuzzer, or
// start another one after it. Read as the bridge reads it.
bool ends_the_process(std::string_view text) {
  const auto message = json::parse(text);
  if (!message || !message->is_object()) return false;
  const auto cmd = message->find("cmd");
  return cmd != message->end() && cmd->is_string() && cmd->get<std::string>().starts_with("plugin:process|");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static unsigned long runs = 0;
  if (ends_the_process(fuzz::text_of(data, size))) return 0;
  TestApp& app = ready_app();
  app.backend().post_message(kLabel, std::string(fuzz::text_of(data, size)));
  app.wait_idle();
  if (++runs % 1024 == 0) app.backend().clear_calls();
  return 0;
}
