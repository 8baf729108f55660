// "plugin:process|exit" and "plugin:process|relaunch": both leave through the
// orderly exit, so pending saves are written and the log is flushed.
#include "modules.hpp"
#include "quillon/platform/paths.hpp"
#include "quillon/platform/process.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework::detail {

namespace {

void process_exit(const Invoke& invoke, AppCore& core) {
  auto code = Args(invoke.message).get<std::int32_t>("code");
  if (!code) return invoke.resolver.reject(code.error());
  QLOG_INFO(log::target(kLogTarget), "Window `{}` asked to exit with code {}", invoke.window.label(), *code);
  App(core.shared_from_this()).exit_process(*code);
}

void process_relaunch(const Invoke& invoke, AppCore& core) {
  auto executable = platform::executable_path();
  if (!executable) return invoke.resolver.reject("cannot relaunch: " + executable.error());
  // The new instance starts once this one has ended.
  if (auto started = platform::spawn_after_exit({executable->string(), {}}); !started) {
    return invoke.resolver.reject("cannot relaunch: " + started.error());
  }
  QLOG_INFO(log::target(kLogTarget), "Window `{}` asked to relaunch", invoke.window.label());
  App(core.shared_from_this()).exit_process(0);
}

const Commands<AppCore&> kProcessCommands = {{"exit", on_main(process_exit)}, {"relaunch", on_main(process_relaunch)}};

}  // namespace

void process_module(AppCore& core, Invoke& invoke) { kProcessCommands.dispatch(std::move(invoke), core); }

}  // namespace quillon::framework::detail
