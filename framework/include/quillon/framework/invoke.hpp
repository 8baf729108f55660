#pragma once
// Commands from pages. A page posts an invoke message (command, callback ids,
// arguments); the bridge hands it with the calling window and a resolver to the
// plugin named in "plugin:NAME|COMMAND", or to the application's own handler.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "quillon/framework/types.hpp"
#include "quillon/framework/window.hpp"

namespace quillon::framework {

struct InvokeMessage {
  std::string command;  // without the "plugin:NAME|" prefix
  Json payload;         // the arguments object
};

// Either a result or a rejection value (a text rejection is a JSON string).
// Every value can be written as JSON: bytes that are not UTF-8 become U+FFFD,
// numbers that are not finite null.
struct InvokeResponse {
  bool ok;
  Json value;
};

// Answers one call in the window that made it (the shell's own, installed
// with Builder::invoke_system; commonly answer_call).
using Responder = std::function<void(Window window, InvokeResponse response, CallbackId callback, CallbackId error)>;

// Answers one call in `window`: the value to `callback` or the rejection to
// `error`, through the reply of the call's message while one waits, else with
// the callback script.
void answer_call(Window window, InvokeResponse response, CallbackId callback, CallbackId error);

// The rejection a page receives for a command's error. An error type of a
// plugin's own gives its record with an overload in its own namespace.
inline Json rejection(const std::string& text) { return Json(text); }
inline Json rejection(const Error& error) { return Json(error.message); }
// A command with errors of several kinds rejects with the one it has.
template <class... E>
Json rejection(const std::variant<E...>& error) {
  return std::visit([](const auto& kind) { return rejection(kind); }, error);
}

class Resolver {
 public:
  Resolver(Window window, CallbackId callback, CallbackId error, std::shared_ptr<const Responder> responder);
  void resolve(Json value) const;
  void reject(Json value) const;
  void reject(const std::string& text) const { reject(Json(text)); }
  void reject(const char* text) const { reject(Json(text)); }
  // Answers once; later calls are ignored.
  void respond(InvokeResponse response) const;
  // The one way a command's result becomes its answer: the value (null for a
  // result without one), or the rejection of the error.
  template <class T, class E>
  void answer(Result<T, E> result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invoke {
  InvokeMessage message;
  Window window;
  Resolver resolver;
};

// The bridge's argument texts.
std::string missing_arg_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reader_text);

// Reads argument `key` of the call; its error is the rejection text (missing
// key, or invalid args with the reader's text). `read` converts the node.
template <class T>
Result<T> read_arg(const InvokeMessage& message, std::string_view key,
                   const std::function<Result<T>(const json::Node&)>& read);
// The common cases.
Result<std::string> arg_string(const InvokeMessage& message, std::string_view key);

// The window property of a page's callback, as a script expression of the
// script expression `id`; every script that names a callback builds it here.
std::string callback_name(std::string_view id);

// "callback script" of the framework: calls the page's callback `id` with
// `value` when the page still has that function, otherwise writes a console
// warning.
std::string format_callback(CallbackId id, const Json& value);

}  // namespace quillon::framework

namespace quillon::framework {
template <class T, class E>
void Resolver::answer(Result<T, E> result) const {
  if (!result) return reject(rejection(result.error()));
  if constexpr (std::is_void_v<T>) {
    resolve(nullptr);
  } else {
    resolve(Json(std::move(result).value()));
  }
}

template <class T>
Result<T> read_arg(const InvokeMessage& message, std::string_view key,
                   const std::function<Result<T>(const json::Node&)>& read) {
  const auto it = message.payload.is_object() ? message.payload.find(std::string(key)) : message.payload.end();
  if (!message.payload.is_object() || it == message.payload.end()) {
    return quillon::fail(missing_arg_text(message.command, key));
  }
  auto value = read(json::to_tree(*it));
  if (!value) return quillon::fail(invalid_arg_text(message.command, key, value.error()));
  return std::move(value).value();
}
}  // namespace quillon::framework
