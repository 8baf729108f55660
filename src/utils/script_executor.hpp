#pragma once
// Runs a JavaScript function inside a page and awaits its JSON result.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "quillon/framework/window.hpp"

namespace quillon::utils::script_executor {

struct ReplySlot;

// The awaitable reply of one run_script call.
class ScriptReply {
 public:
  explicit ScriptReply(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  // The JSON text of the function's value ("{}" when the reply cannot be
  // decoded). Waits until the page answers.
  asio::awaitable<std::string> wait();
  // As wait(), but none when no answer came within `timeout`.
  asio::awaitable<std::optional<std::string>> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// `function_source` is a JavaScript function expression without arguments.
framework::Outcome<ScriptReply> run_script(framework::Window window, const std::string& function_source);

}  // namespace quillon::utils::script_executor
