// The framework's own commands of pages, "plugin:event|emit" and
// "plugin:shell|open|execute", and the dispatch to the page modules.
#include "modules.hpp"
#include "quillon/platform/process.hpp"

namespace quillon::framework::detail {

void in_background(std::function<void()> work) {
  spawn([work = std::move(work)](AbortToken) -> asio::awaitable<void> {
    work();
    co_return;
  });
}

Result<bool> flag_arg(const InvokeMessage& message, std::string_view key) {
  auto flag = optional_arg<bool>(message, key, json::read_bool);
  if (!flag) return quillon::fail(std::move(flag).error());
  return flag->value_or(false);
}

namespace {

void emit_event(Invoke invoke, AppCore& core) {
  const auto& message = invoke.message;
  auto event = arg_string(message, "event");
  if (!event) return invoke.resolver.reject(event.error());
  if (!valid_event_name(*event)) return invoke.resolver.reject("invalid event name `" + *event + "`");
  const auto payload = message.payload.find("payload");
  const bool has_payload = payload != message.payload.end();

  const std::optional<std::string> text =
      has_payload ? std::optional(json::dump_for_script(*payload)) : std::nullopt;
  core.fire_once_listeners(invoke.window.label(), *event, text);
  const std::string script = dispatch_script(*event, text ? &*text : nullptr);
  for (Window window : core.windows()) (void)window.backend().eval(script);
  invoke.resolver.resolve(nullptr);
}

const CommandTable<void(Invoke, AppCore&)> kEventCommands = {{"emit", emit_event}};

void event_command(AppCore& core, Invoke& invoke) { kEventCommands.dispatch(std::move(invoke), core); }

void shell_open(Invoke invoke, AppCore& core) {
  auto path = arg_string(invoke.message, "path");
  if (!path) return invoke.resolver.reject(path.error());
  invoke.resolver.answer(core.open_url(*path));
}

void shell_execute(Invoke invoke, AppCore& core) {
  const auto& message = invoke.message;
  const auto& resolver = invoke.resolver;
  auto name = arg_string(message, "program");
  if (!name) return resolver.reject(name.error());
  auto args = read_arg<std::vector<std::string>>(message, "args", read_strings);
  if (!args) return resolver.reject(args.error());
  auto program = core.programs().check(*name, *args);
  if (!program) return resolver.reject(program.error().message);
  spawn([resolver, command = platform::Command{program->string(), std::move(*args)}](
            AbortToken) -> asio::awaitable<void> {
    auto output = co_await platform::async_run_with_output(command);
    if (!output) {
      resolver.reject(output.error());
    } else {
      resolver.resolve(
          Json{{"code", output->exit_code}, {"stdout", output->stdout_bytes}, {"stderr", output->stderr_bytes}});
    }
  });
}

const CommandTable<void(Invoke, AppCore&)> kShellCommands = {{"open", shell_open}, {"execute", shell_execute}};

void shell_command(AppCore& core, Invoke& invoke) { kShellCommands.dispatch(std::move(invoke), core); }

}  // namespace

std::span<const BuiltinModule> builtin_modules() {
  static constexpr BuiltinModule modules[] = {
      {"event", event_command},
      {"window", window_module},
      {"app", app_module},
      {"process", process_module},
      {"shell", shell_command},
      {"path", path_module},
      {"fs", fs_module},
      {"dialog", dialog_module},
      {"notification", notification_module},
      {"global_shortcut", global_shortcut_module},
      {"clipboard", clipboard_module},
  };
  return modules;
}

}  // namespace quillon::framework::detail
