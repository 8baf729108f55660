/*
 * Lets pages write records into the shell's log. The "log" command reads location, level and
 * message from the invoke, parse_log_level checks the level number, and write_frontend_log emits
 * one record under the plugin's own logger target.
 */
#include "plugins/log.hpp"

#include <string>

#include "quillon/support/log.hpp"

namespace quillon::plugins::log {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = quillon::log::target("quillon::plugins::log");
  return instance;
}

// Maps the page's level to the logging library's level; a value outside the five enumerators falls
// through to err.
spdlog::level::level_enum facade_level(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

class LogPlugin final : public framework::NativePlugin {
 public:
  std::string name() const override { return "log"; }
  void extend_api(framework::Invoke invoke) override { handle_log_invoke(std::move(invoke)); }
};

}  // namespace

Result<LogLevel> parse_log_level(const json::Value& value) {
  // The number is first read as an unsigned 16-bit value, so negative or oversized values fail
  // there. Within that range, 0 and 6 are rejected here, and 3 becomes Info through the cast.
  auto number = json::read_u16(value);
  if (!number) return fail(number.error());
  if (*number < 1 || *number > 5) {
    return fail("invalid value: " + std::to_string(*number) + ", expected one of: 1, 2, 3, 4, 5");
  }
  return static_cast<LogLevel>(*number);
}

void write_frontend_log(std::string_view location, LogLevel level, std::string_view message) {
  // A disabled level returns before any formatting is done.
  if (!quillon::log::enabled(facade_level(level))) return;
  const auto& out = logger();
  // One statement per level and text form, so each record names its own line.
  if (location.empty()) {
    switch (level) {
      case LogLevel::Trace: QLOG_TRACE(out, "{}", message); break;
      case LogLevel::Debug: QLOG_DEBUG(out, "{}", message); break;
      case LogLevel::Info: QLOG_INFO(out, "{}", message); break;
      case LogLevel::Warn: QLOG_WARN(out, "{}", message); break;
      case LogLevel::Error: QLOG_ERROR(out, "{}", message); break;
    }
    return;
  }
  switch (level) {
    case LogLevel::Trace: QLOG_TRACE(out, "{} - {}", location, message); break;
    case LogLevel::Debug: QLOG_DEBUG(out, "{} - {}", location, message); break;
    case LogLevel::Info: QLOG_INFO(out, "{} - {}", location, message); break;
    case LogLevel::Warn: QLOG_WARN(out, "{} - {}", location, message); break;
    case LogLevel::Error: QLOG_ERROR(out, "{} - {}", location, message); break;
  }
}

namespace {

// Arguments are checked in the order location, level, message, and the first failing one's error
// is returned.
Result<void> log_command(const framework::Invoke& invoke) {
  const framework::Args args(invoke.message);
  auto location = args.get<std::string>("location");
  if (!location) return fail(location.error());
  auto level = args.get("level", parse_log_level);
  if (!level) return fail(level.error());
  auto text = args.get<std::string>("message");
  if (!text) return fail(text.error());
  write_frontend_log(*location, *level, *text);
  return {};
}

const framework::Commands<> kCommands = {{"log", framework::on_main(log_command)}};

}  // namespace

// LogPlugin::extend_api routes here; the one-entry table dispatches by command name.
void handle_log_invoke(framework::Invoke invoke) { kCommands.dispatch(std::move(invoke)); }

void register_log_plugin(framework::Builder& builder) { builder.plugin(std::make_unique<LogPlugin>()); }

}  // namespace quillon::plugins::log
