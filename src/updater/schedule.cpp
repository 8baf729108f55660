#include "updater/schedule.hpp"

#include <cstdlib>
#include <string>

#include "quillon/framework/runtime.hpp"
#include "quillon/support/log.hpp"
#include "updater/check.hpp"
#include "updater/window.hpp"

namespace quillon::updater {

namespace {

std::chrono::milliseconds delay_from_env(const char* name, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || text[0] == '-') return fallback;
  return std::chrono::milliseconds(value);
}

void log_failed_check(const UpdaterError& error) {
  const auto logger = log::target(kLogTarget);
  if (error.kind == UpdaterError::Kind::UpToDate) {
    QLOG_INFO(logger, "Already update to date.");
  } else {
    QLOG_ERROR(logger, "Failed to check update: error: {}", error.debug());
  }
}

}  // namespace

std::chrono::milliseconds first_check_delay() {
  static const auto delay = delay_from_env("QUILLON_UPDATE_FIRST_DELAY_MS", std::chrono::seconds(10));
  return delay;
}

std::chrono::milliseconds periodic_check_delay() {
  static const auto delay = delay_from_env("QUILLON_UPDATE_PERIOD_MS", std::chrono::seconds(1800));
  return delay;
}

asio::awaitable<void> first_update_check(framework::App app, std::shared_ptr<UpdateMap> updates) {
  if (!co_await framework::sleep_for(first_check_delay())) co_return;
  auto result = co_await check_for_update(app);
  if (!result) {
    log_failed_check(result.error());
    co_return;
  }
  QLOG_INFO(log::target(kLogTarget), "Successfully to check update: result: {}", debug_text(*result));
  if (!result->should_update) co_return;
  updates->insert(*result);
  open_update_window(app, *result);
}

asio::awaitable<void> periodic_update_check(framework::App app) {
  const auto logger = log::target(kLogTarget);
  for (;;) {
    if (!co_await framework::sleep_for(periodic_check_delay())) co_return;
    auto result = co_await check_for_update(app);
    if (!result) {
      log_failed_check(result.error());
      continue;
    }
    framework::Res<void> sent;
    if (result->should_update) {
      auto info = to_update_info(*result);
      if (!info) continue;
      sent = app.emit_all("app://update-available", framework::JsonText{json_text(*info)});
    } else {
      sent = app.emit_all("app://update-uptodate", framework::Json(""));
    }
    if (!sent) QLOG_ERROR(logger, "Failed to emit event: {}", sent.error().message);
  }
}

}  // namespace quillon::updater
