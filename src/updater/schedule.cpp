/*
 * Runs the two background checks as coroutines; each waits with framework::sleep_for, ends when
 * that wait returns false, and calls check_for_update with the configured check settings. The
 * first check stores a newer update in the shared UpdateMap and opens the update window for it;
 * the periodic one only tells pages the outcome by event.
 */
#include "updater/schedule.hpp"

#include "quillon/framework/runtime.hpp"
#include "quillon/support/log.hpp"
#include "updater/check.hpp"
#include "updater/window.hpp"

namespace quillon::updater {

namespace {

void log_failed_check(const UpdaterError& error) {
  const auto logger = log::target(kLogTarget);
  // check_for_update reports an up-to-date app as an UpToDate error, which is a normal outcome and
  // so is logged at info level.
  if (error.kind == UpdaterError::Kind::UpToDate) {
    QLOG_INFO(logger, "Already update to date.");
  } else {
    QLOG_ERROR(logger, "Failed to check update: error: {}", error.debug());
  }
}

}  // namespace

asio::awaitable<void> first_update_check(framework::App app, std::shared_ptr<UpdateMap> updates,
                                         UpdaterSettings settings) {
  if (!co_await framework::sleep_for(settings.first_check_delay)) co_return;
  auto result = co_await check_for_update(app, settings.check);
  if (!result) {
    log_failed_check(result.error());
    co_return;
  }
  QLOG_INFO(log::target(kLogTarget), "Successfully to check update: result: {}", debug_text(*result));
  if (!result->should_update) co_return;
  updates->insert(*result);
  co_await open_update_window_from_task(app, *result);
}

asio::awaitable<void> periodic_update_check(framework::App app, UpdaterSettings settings) {
  const auto logger = log::target(kLogTarget);
  for (;;) {
    if (!co_await framework::sleep_for(settings.check_period)) co_return;
    auto result = co_await check_for_update(app, settings.check);
    if (!result) {
      log_failed_check(result.error());
      continue;
    }
    framework::Outcome<void> sent;
    if (result->should_update) {
      auto info = to_update_info(*result);
      // An update without a description is skipped with no event, and the loop waits another
      // period.
      if (!info) continue;
      sent = app.emit_all("app://update-available", framework::JsonText{json_text(*info)});
    } else {
      sent = app.emit_all("app://update-uptodate", framework::Json(""));
    }
    if (!sent) QLOG_ERROR(logger, "Failed to emit event: {}", sent.error().message);
  }
}

}  // namespace quillon::updater
