/*
 * Turns a message that a page posted into a call of the handler for its command. on_ipc_message
 * checks the origin, the JSON, the command name and the callback ids, and refuses a bad message by
 * releasing its reply. It then records the pending call in the window table and builds a Resolver.
 * dispatch splits "plugin:NAME|command" and looks NAME up in the route table, which the
 * constructor fills with the built-in modules; a command without the prefix goes to app_handler.
 */
#include "router.hpp"

#include "core.hpp"

namespace quillon::framework {

using detail::logger;

namespace {

// An invoke message's callback id: an unsigned integer of 32 bits.
std::optional<CallbackId> callback_id(const Json& message, const char* key) {
  // A missing key, a value that is not an unsigned number, or a value above UINT32_MAX gives
  // nullopt. For example, 4294967296 is refused.
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<std::uint64_t>();
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<CallbackId>(value);
}

}  // namespace

// A clash between built-in names is not ignored even though the result is dropped: add_route
// records it in build_error_.
Router::Router(AppCore& core, WindowTable& table) : core_(core), table_(table) {
  for (const auto& module : detail::builtin_modules()) {
    (void)add_route(std::string(module.name),
                    [&core, handle = module.handle](Invoke& invoke) { handle(core, invoke); });
  }
}

bool Router::add_route(const std::string& name, std::function<void(Invoke&)> handle) {
  if (routes_.emplace(name, std::move(handle)).second) return true;
  // Only the first clash is kept; later clashes still return false.
  if (!build_error_) build_error_ = Error{"plugin name `" + name + "` is taken by a built-in module or another plugin"};
  return false;
}

void Router::refuse(const std::string& label, ReplyId reply) {
  // A reply id of 0 means the message has no reply to release.
  if (reply == 0) return;
  if (const auto window = core_.find_window(label)) window->backend().release(reply);
}

void Router::on_ipc_message(const std::string& label, const std::string& origin_url, const std::string& text,
                            ReplyId reply) {
  if (!origin_url.starts_with(kAppOrigin)) {
    QLOG_WARN(logger(), "Refused a command from `{}` in window `{}`: not of the app origin", origin_url, label);
    return refuse(label, reply);
  }
  const auto window = core_.find_window(label);
  // If the window is gone there is nothing to refuse or answer, so the message is dropped without
  // a log.
  if (!window) return;
  auto parsed = json::parse(text);
  if (!parsed) {
    QLOG_WARN(logger(), "Dropped an invoke message of window `{}` that does not parse: {}", label, parsed.error());
    return refuse(label, reply);
  }
  Json& message = *parsed;
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    QLOG_WARN(logger(), "Dropped an invoke message of window `{}` without a command name", label);
    return refuse(label, reply);
  }
  const auto callback = callback_id(message, "callback");
  const auto error = callback_id(message, "error");
  if (!callback || !error) {
    QLOG_WARN(logger(), "Dropped an invoke message of window `{}`: its callback ids are not 32-bit unsigned integers",
              label);
    return refuse(label, reply);
  }
  // The call is registered before the Resolver exists, so any answer from here on, including the
  // payload rejection below, finds its call in the table.
  if (reply != 0) table_.add_call(window->backend(), *callback, *error, reply);
  std::string command = cmd->get<std::string>();
  Json payload = Json::object();
  // A message without "payload" gets an empty object, so commands that take no arguments can leave
  // it out.
  if (const auto it = message.find("payload"); it != message.end()) payload = std::move(*it);

  Resolver resolver(*window, *callback, *error, responder);
  // A payload that is not an object is rejected with the invalid-argument text, and no handler
  // runs.
  if (!payload.is_object()) {
    resolver.reject(invalid_arg_text(command, "payload", json::invalid_type(payload, "a map")));
    return;
  }
  dispatch(command, std::move(payload), Invoke{{}, *window, resolver});
}

void Router::dispatch(const std::string& command, Json payload, Invoke invoke) {
  const Resolver resolver = invoke.resolver;
  try {
    constexpr std::string_view kPrefix = "plugin:";
    if (!command.starts_with(kPrefix)) {
      if (!app_handler) return resolver.reject(command_not_found_text(command));
      invoke.message = {command, std::move(payload)};
      return app_handler(std::move(invoke));
    }
    const std::string_view rest = std::string_view(command).substr(kPrefix.size());
    const auto bar = rest.find('|');
    // "plugin:window|minimize" gives the route "window" and the command "minimize", while
    // "plugin:window", which has no bar, is not found.
    if (bar == std::string_view::npos) return resolver.reject(command_not_found_text(command));
    const std::string name(rest.substr(0, bar));
    invoke.message = {std::string(rest.substr(bar + 1)), std::move(payload)};
    if (const auto it = routes_.find(name); it != routes_.end()) return it->second(invoke);
    resolver.reject("plugin " + name + " not found");
  } catch (const std::exception& e) {
    // A handler that throws while it runs here is answered with a rejection instead of the
    // exception leaving the router.
    reject_thrown(resolver, command, e);
  }
}

}  // namespace quillon::framework
