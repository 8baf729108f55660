#pragma once
// The "log" plugin: pages write records into the shell's log.
#include <cstdint>
#include <string_view>

#include "quillon/framework/app.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::log {

// The page's level number.
enum class LogLevel : std::uint16_t { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

Result<LogLevel> parse_log_level(const json::Value& value);
// One record of target "quillon::plugins::log"; "location - message", or the
// message alone when location is empty.
void write_frontend_log(std::string_view location, LogLevel level, std::string_view message);

void handle_log_invoke(framework::Invoke invoke);
void register_log_plugin(framework::Builder& builder);

}  // namespace quillon::plugins::log
