#pragma once
// The two scheduled update checks.
#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "quillon/framework/app.hpp"
#include "updater/state.hpp"

namespace quillon::updater {

// 10 s and 1800 s; QUILLON_UPDATE_FIRST_DELAY_MS and QUILLON_UPDATE_PERIOD_MS
// (read once) shorten them for tests.
std::chrono::milliseconds first_check_delay();
std::chrono::milliseconds periodic_check_delay();

// Once, after the first delay: a newer version is stored and offered in the
// update window.
asio::awaitable<void> first_update_check(framework::App app, std::shared_ptr<UpdateMap> updates);
// For ever, each cycle after the period: the result goes to the pages as an event.
asio::awaitable<void> periodic_update_check(framework::App app);

}  // namespace quillon::updater
