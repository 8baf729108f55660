#pragma once
// The bodies of the application-level commands. Each gives the value that
// resolves the page's call, or the text that rejects it.
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "quillon/framework/app.hpp"
#include "quillon/framework/types.hpp"
#include "quillon/framework/window.hpp"
#include "quillon/support/result.hpp"
#include "updater/state.hpp"

namespace quillon::commands {

inline constexpr std::string_view kLogTarget = "quillon::commands";

using CommandResult = Result<framework::Json, std::string>;

asio::awaitable<CommandResult> start_updater(framework::App app, updater::UpdaterState& state);
asio::awaitable<CommandResult> check_update(framework::App app, updater::UpdaterState& state);
asio::awaitable<CommandResult> get_update(updater::UpdaterState& state, std::string version);
asio::awaitable<CommandResult> install_update(framework::App app, updater::UpdaterState& state, std::string version);
asio::awaitable<CommandResult> cancel_installation(framework::App app, updater::UpdaterState& state);
asio::awaitable<CommandResult> open_devtools(framework::Window window);

}  // namespace quillon::commands
