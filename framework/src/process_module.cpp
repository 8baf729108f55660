// "plugin:process|exit" and "plugin:process|relaunch": both leave through the
// orderly exit, so pending saves are written and the log is flushed.
#include "modules.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/platform/process.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework::detail {

void process_module(AppCore& core, Invoke& invoke) {
  const auto& message = invoke.message;
  const auto logger = log::target(kLogTarget);
  App app(core.shared_from_this());
  if (message.command == "exit") {
    auto code = read_arg<std::int32_t>(message, "code", json::read_i32);
    if (!code) return invoke.resolver.reject(code.error());
    QLOG_INFO(logger, "Window `{}` asked to exit with code {}", invoke.window.label(), *code);
    app.exit_process(*code);
  }
  if (message.command == "relaunch") {
    auto executable = platform::executable_path();
    if (!executable) return invoke.resolver.reject("cannot relaunch: " + executable.error());
    // The new instance starts once this one has ended.
    if (auto started = platform::spawn_after_exit({executable->string(), {}}); !started) {
      return invoke.resolver.reject("cannot relaunch: " + started.error());
    }
    QLOG_INFO(logger, "Window `{}` asked to relaunch", invoke.window.label());
    app.exit_process(0);
  }
  invoke.resolver.reject(command_not_found_text(message.command));
}

}  // namespace quillon::framework::detail
