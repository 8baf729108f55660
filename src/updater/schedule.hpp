#pragma once
// The two scheduled update checks.
#include <memory>

#include <asio/awaitable.hpp>

#include "quillon/framework/app.hpp"
#include "updater/state.hpp"

namespace quillon::updater {

// Once, after the first delay: a newer version is stored and offered in the
// update window.
asio::awaitable<void> first_update_check(framework::App app, std::shared_ptr<UpdateMap> updates,
                                         UpdaterSettings settings);
// For ever, each cycle after the period: the result goes to the pages as an event.
asio::awaitable<void> periodic_update_check(framework::App app, UpdaterSettings settings);

}  // namespace quillon::updater
