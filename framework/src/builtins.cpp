// The framework's own commands of pages, "plugin:event|emit" and
// "plugin:shell|open|execute", and the dispatch to the page modules.
#include "modules/modules.hpp"
#include "quillon/platform/process.hpp"

namespace quillon::framework::detail {

// An absent key counts as false; a present value that cannot be read as a bool is an error.
Result<bool> flag_arg(const Args& args, std::string_view key) {
  auto flag = args.optional<bool>(key);
  if (!flag) return quillon::fail(std::move(flag).error());
  return flag->value_or(false);
}

namespace {

Result<void> emit_event(const Invoke& invoke, AppCore& core) {
  const auto& message = invoke.message;
  auto event = Args(message).get<std::string>("event");
  if (!event) return quillon::fail(event.error());
  if (!valid_event_name(*event)) return quillon::fail("invalid event name `" + *event + "`");
  const auto payload = message.payload.find("payload");
  // An absent payload and a JSON null are kept apart: an absent one reaches the page as undefined,
  // while null stays null.
  const bool has_payload = payload != message.payload.end();

  const std::optional<std::string> text =
      has_payload ? std::optional(json::dump_for_script(*payload)) : std::nullopt;
  // Only the once-listeners registered on the sender's label fire, and they fire before the script
  // goes out.
  core.fire_once_listeners(invoke.window.label(), *event, text);
  const std::string script = dispatch_script(*event, text ? &*text : nullptr);
  // Every window in the table gets the event, including the sender. Eval failures are dropped, and
  // the command still succeeds.
  for (Window window : core.windows()) (void)window.backend().eval(script);
  return {};
}

const Commands<AppCore&> kEventCommands = {{"emit", on_main(emit_event)}};

void event_command(AppCore& core, Invoke& invoke) { kEventCommands.dispatch(std::move(invoke), core); }

using Core = std::shared_ptr<AppCore>;

Result<void, Error> shell_open(const Invoke& invoke, const Core& core) {
  auto path = Args(invoke.message).get<std::string>("path");
  // The path is handed to open_url, which rejects control characters and anything outside the
  // shell-open pattern.
  if (!path) return quillon::fail(Error{path.error()});
  return core->open_url(*path);
}

// Checked against the configured programs, then run without a worker
// waiting for it; the task holds the app meanwhile.
asio::awaitable<Result<Json>> shell_execute(const Invoke& invoke, const Core& core) {
  const Args given(invoke.message);
  auto name = given.get<std::string>("program");
  if (!name) co_return quillon::fail(name.error());
  auto args = given.get<std::vector<std::string>>("args");
  if (!args) co_return quillon::fail(args.error());
  // Both the name and the arguments must match a configured program's rules. On success, the
  // result is that program's path.
  auto program = core->programs().check(*name, *args);
  if (!program) co_return quillon::fail(program.error().message);
  // GCC 12: see gcc12_coroutines.hpp (a named local, not a braced temporary).
  const platform::Command command{program->string(), std::move(*args)};
  auto output = co_await platform::async_run_with_output(command);
  if (!output) co_return quillon::fail(output.error());
  // The answer carries the exit code and both output streams, whatever the exit code is.
  co_return Json{{"code", output->exit_code}, {"stdout", output->stdout_bytes}, {"stderr", output->stderr_bytes}};
}

const Commands<Core> kShellCommands = {{"open", on_main(shell_open)}, {"execute", on_pool(shell_execute)}};

void shell_command(AppCore& core, Invoke& invoke) {
  // shared_from_this needs the core to be owned by a shared_ptr already, as Builder makes it; the
  // Core argument lets a command keep the app alive.
  kShellCommands.dispatch(std::move(invoke), core.shared_from_this());
}

}  // namespace

std::span<const BuiltinModule> builtin_modules() {
  // Each name routes commands of the form "plugin:<name>|<command>" to its handler; a plugin given
  // one of these names is a clash that run() reports.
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
