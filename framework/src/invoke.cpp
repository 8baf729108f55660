/*
 * Delivers the answer to a page's call and gives helpers shared by commands. A Resolver's copies
 * share one State, so the call is answered at most once: the first resolve or reject wins and
 * later ones are dropped. The answer goes through the responder to the window, by the callback id
 * on success or the error id on failure, and answer_call is one such path. Other helpers build the
 * usual argument error texts, look up a payload key, and build the script that runs a page
 * callback by id.
 */
#include "quillon/framework/invoke.hpp"

#include <atomic>

#include "quillon/framework/plugin.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework {

struct Resolver::State {
  State(Window w, CallbackId c, CallbackId e, std::shared_ptr<const Responder> r)
      : window(std::move(w)), callback(c), error(e), responder(std::move(r)) {}
  Window window;
  CallbackId callback;
  CallbackId error;
  std::shared_ptr<const Responder> responder;
  // Atomic, so resolve and reject racing from different threads still answer once.
  std::atomic<bool> answered{false};
};

Resolver::Resolver(Window window, CallbackId callback, CallbackId error, std::shared_ptr<const Responder> responder)
    : state_(std::make_shared<State>(std::move(window), callback, error, std::move(responder))) {}

void Resolver::resolve(Json value) const { respond(InvokeResponse{true, std::move(value)}); }

void Resolver::reject(Json value) const { respond(InvokeResponse{false, std::move(value)}); }

void Resolver::respond(InvokeResponse response) const {
  // exchange returns the old value, so only the first caller gets past; the call counts as
  // answered even when no responder is set.
  if (state_->answered.exchange(true)) return;
  if (state_->responder && *state_->responder) {
    (*state_->responder)(state_->window, std::move(response), state_->callback, state_->error);
  }
}

void answer_call(Window window, InvokeResponse response, CallbackId callback, CallbackId error) {
  // The window may have closed since the call: nobody is left to answer.
  (void)window.answer(response.ok ? callback : error, std::move(response.value));
}

void reject_thrown(const Resolver& resolver, std::string_view command, const std::exception& error) {
  QLOG_ERROR(log::target("quillon::framework"), "The handler of command {} threw: {}", command, error.what());
  // The exception text itself becomes the rejection value the page receives.
  resolver.reject(std::string(error.what()));
}

std::string missing_arg_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reader_text) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reader_text);
}

const Json* Args::find(std::string_view key) const {
  // A payload that is not an object, such as an array or null, makes every key count as missing.
  if (!message_.payload.is_object()) return nullptr;
  const auto it = message_.payload.find(key);
  // The pointer points into the message's payload and is valid only while that message lives.
  return it == message_.payload.end() ? nullptr : &*it;
}

// Gives a script expression, not a name: id "7" yields ("_"+7), which evaluates to "_7" in the
// page.
std::string callback_name(std::string_view id) { return "(\"_\"+" + std::string(id) + ")"; }

std::string fill_script(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string result(text);
  for (const auto& [placeholder, value] : values) {
    // Searching resumes after the inserted value, so a value containing its own placeholder is not
    // expanded again; placeholders are applied in list order, so later ones can match text inside
    // earlier values.
    for (auto at = result.find(placeholder); at != std::string::npos; at = result.find(placeholder, at + value.size())) {
      result.replace(at, placeholder.size(), value);
    }
  }
  return result;
}

std::string format_callback(CallbackId id, const Json& value) {
  const std::string name = callback_name(std::to_string(id));
  // The callback is looked up at run time; after a page reload the function no longer exists and
  // only a console warning is written.
  return "(function(){var f=window[" + name + "];if(typeof f===\"function\"){f(" + json::dump_for_script(value) +
         ")}else{console.warn(\"callback \" + " + name + " + \" is gone: the page was reloaded\")}})()";
}

}  // namespace quillon::framework
