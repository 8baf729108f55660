#include "utils/script_executor.hpp"

#include <mutex>
#include <system_error>

#include <asio/error.hpp>

#include "quillon/framework/runtime.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/log.hpp"

namespace quillon::utils::script_executor {

struct ReplySlot {
  std::mutex mutex;
  std::optional<std::string> reply;
  // Set once the reply is stored; wakes the waiting task.
  framework::AsyncEvent arrived;
};

namespace {

// The payload is the JSON form of the text JSON.stringify made in the page.
std::string decode_payload(const std::optional<std::string>& payload) {
  // The function returned undefined: JSON.stringify gave nothing to send.
  if (!payload) return "{}";
  auto tree = json::parse_tree(*payload);
  auto text = tree ? json::read_string(*tree) : Result<std::string>(fail(tree.error()));
  if (text) return std::move(text).value();
  // Not the namespace path: the target keeps the name these lines have always
  // carried in app.log, which readers of the log filter on.
  static const auto logger = quillon::log::target("quillon::utils::executor");
  QLOG_ERROR(logger, "Failed to deserialize event payload, error: {}", text.error());
  return "{}";
}

void script_reply_listener(const std::shared_ptr<ReplySlot>& slot, const std::optional<std::string>& payload) {
  std::string reply = decode_payload(payload);
  {
    std::lock_guard lock(slot->mutex);
    slot->reply = std::move(reply);
  }
  slot->arrived.set();
}

std::string script_text(std::string_view function_source, std::string_view event) {
  std::string script = "\n          (function() {\n            const reply = (";
  script += function_source;
  script += ")();\n            window.__shell__.event.emit('";
  script += event;
  script += "', JSON.stringify(reply))\n          })()\n        ";
  return script;
}

std::string take_reply(ReplySlot& slot) {
  std::lock_guard lock(slot.mutex);
  return *slot.reply;
}

}  // namespace

// The reply object may be gone while its wait is suspended: hold the slot.
asio::awaitable<std::string> ScriptReply::wait() {
  const auto slot = slot_;
  const bool arrived = co_await slot->arrived.wait_for(std::chrono::steady_clock::duration::max());
  // Only an abort of the waiting task ends an unbounded wait without a reply.
  if (!arrived) throw std::system_error(asio::error::operation_aborted);
  co_return take_reply(*slot);
}

asio::awaitable<std::optional<std::string>> ScriptReply::wait_for(std::chrono::steady_clock::duration timeout) {
  const auto slot = slot_;
  const bool arrived = co_await slot->arrived.wait_for(timeout);
  if (!arrived) co_return std::nullopt;
  co_return take_reply(*slot);
}

framework::Outcome<ScriptReply> run_script(framework::Window window, const std::string& function_source) {
  const std::string event = codec::uuid_v4();
  auto slot = std::make_shared<ReplySlot>();
  window.listen_once(event, [slot](std::optional<std::string> payload) { script_reply_listener(slot, payload); });
  if (auto evaluated = window.eval(script_text(function_source, event)); !evaluated) {
    return fail(std::move(evaluated).error());
  }
  return ScriptReply(std::move(slot));
}

}  // namespace quillon::utils::script_executor
