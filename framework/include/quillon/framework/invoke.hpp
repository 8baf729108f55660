#pragma once
// Commands from pages. A page posts an invoke message (command, callback ids,
// arguments); the bridge hands it with the calling window and a resolver to the
// plugin named in "plugin:NAME|COMMAND", or to the application's own handler.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quillon/framework/types.hpp"
#include "quillon/framework/window.hpp"
#include "quillon/support/record.hpp"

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

// A call's arguments, read from the message's one parsed value. A read's
// error is the call's rejection text: the missing-key text, or the
// invalid-argument text around the reader's message. A command reads its
// arguments in order and answers the first error.
//
//   auto name = args.get<std::string>("appName");
//   auto release = args.get("release", kRelease);   // a record, form or reader function
//   auto body = args.optional<std::string>("body");  // none when left out or null
class Args {
 public:
  explicit Args(const InvokeMessage& message) : message_(message) {}

  template <class T>
  Result<T> get(std::string_view key) const {
    return get(key, json::FormOf<T>{});
  }
  template <class Reader>
  auto get(std::string_view key, const Reader& reader) const;

  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    return optional(key, json::FormOf<T>{});
  }
  template <class Reader>
  auto optional(std::string_view key, const Reader& reader) const;

 private:
  // The argument's value; none when the key is absent (or the arguments are
  // not an object).
  const Json* find(std::string_view key) const;
  template <class Reader>
  auto read(std::string_view key, const Reader& reader, const Json& value) const;

  const InvokeMessage& message_;
};

// The window property of a page's callback, as a script expression of the
// script expression `id`; every script that names a callback builds it here.
std::string callback_name(std::string_view id);

// A page script of framework/scripts with each placeholder (a name that keeps
// the file valid JavaScript) replaced by its value.
std::string fill_script(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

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

template <class Reader>
auto Args::read(std::string_view key, const Reader& reader, const Json& value) const {
  auto result = [&] {
    if constexpr (requires { reader.read(value); }) {
      return reader.read(value);
    } else {
      return reader(value);
    }
  }();
  using Out = decltype(result);
  if (!result) return Out(quillon::fail(invalid_arg_text(message_.command, key, result.error())));
  return result;
}

template <class Reader>
auto Args::get(std::string_view key, const Reader& reader) const {
  const Json* value = find(key);
  using Out = decltype(read(key, reader, *value));
  if (!value) return Out(quillon::fail(missing_arg_text(message_.command, key)));
  return read(key, reader, *value);
}

template <class Reader>
auto Args::optional(std::string_view key, const Reader& reader) const {
  const Json* value = find(key);
  using T = std::decay_t<decltype(*read(key, reader, *value))>;
  using Out = Result<std::optional<T>>;
  if (!value || value->is_null()) return Out(std::optional<T>());
  auto read_value = read(key, reader, *value);
  if (!read_value) return Out(quillon::fail(std::move(read_value).error()));
  return Out(std::optional<T>(std::move(read_value).value()));
}
}  // namespace quillon::framework
