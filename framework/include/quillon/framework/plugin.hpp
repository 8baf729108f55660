#pragma once
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quillon/framework/invoke.hpp"
#include "quillon/framework/runtime.hpp"
#include "quillon/framework/types.hpp"
#include "quillon/framework/window.hpp"

namespace quillon::framework {

class App;

// A plugin: six slots, in this order. Plugins are held in a map by name.
class NativePlugin {
 public:
  virtual ~NativePlugin() = default;
  virtual std::string name() const = 0;
  // Registers the plugin's state; an error stops the application's build.
  virtual Outcome<void> initialize(App& app, const Json& config) {
    (void)app;
    (void)config;
    return {};
  }
  // Evaluated in every app-origin page and frame before its own scripts.
  virtual std::optional<std::string> initialization_script() const { return std::nullopt; }
  virtual void created(Window window) { (void)window; }
  virtual void on_page_load(Window window, const PageLoadPayload& payload) {
    (void)window;
    (void)payload;
  }
  // Called on the main thread; answers through invoke.resolver, commonly by
  // handing the call to the plugin's Commands.
  virtual void extend_api(Invoke invoke) = 0;
};

// The dispatch convention: "command " + name + " not found".
std::string command_not_found_text(std::string_view command);

// Rejects the call of `command` with the text of an exception that escaped its
// body, and logs it: no event loop or task is left to carry it further.
void reject_thrown(const Resolver& resolver, std::string_view command, const std::exception& error);

// Where a command's body runs.
enum class RunOn {
  Main,    // inline, on the main thread where the call arrives: short work that never waits on disk or network
  Pool,    // in a task of its own on the runtime; the body may be a coroutine
  Strand,  // on the table's strand: one body at a time, in call order
  // A short read of in-memory state in the order of the strand: where the
  // call arrives when nothing runs or waits on the strand, else on the strand
  StrandRead,
};

template <RunOn where, class Body>
struct Placed {
  Body body;
};
template <class Body>
Placed<RunOn::Main, Body> on_main(Body body) { return {std::move(body)}; }
template <class Body>
Placed<RunOn::Pool, Body> on_pool(Body body) { return {std::move(body)}; }
template <class Body>
Placed<RunOn::Strand, Body> on_strand(Body body) { return {std::move(body)}; }
template <class Body>
Placed<RunOn::StrandRead, Body> on_strand_read(Body body) { return {std::move(body)}; }

namespace detail {
template <class R>
inline constexpr bool is_awaitable = false;
template <class T>
inline constexpr bool is_awaitable<asio::awaitable<T>> = true;

// Calls `body` with the call and the context, or with the call alone when
// the body needs nothing else.
template <class Body, class... Context>
decltype(auto) call_body(const Body& body, const Invoke& invoke, Context&... context) {
  if constexpr (std::is_invocable_v<const Body&, const Invoke&, Context&...>) {
    return body(invoke, context...);
  } else {
    return body(invoke);
  }
}

// Calls `body` and answers the call with its result. A body without a result
// (a desktop service that answers in a callback) answers through the resolver
// itself.
template <class Body, class Tuple>
void run_and_answer(const Body& body, const Invoke& invoke, Tuple& context) {
  try {
    auto call = [&](auto&... args) { return call_body(body, invoke, args...); };
    if constexpr (std::is_void_v<decltype(std::apply(call, context))>) {
      std::apply(call, context);
    } else {
      invoke.resolver.answer(std::apply(call, context));
    }
  } catch (const std::exception& e) {
    reject_thrown(invoke.resolver, invoke.message.command, e);
  }
}

// The same in a task; a coroutine body is awaited.
template <class Body, class Tuple>
asio::awaitable<void> run_in_task(Body body, Invoke invoke, Tuple context) {
  auto call = [&](auto&... args) { return call_body(body, invoke, args...); };
  if constexpr (!is_awaitable<decltype(std::apply(call, context))>) {
    run_and_answer(body, invoke, context);
  } else {
    try {
      invoke.resolver.answer(co_await std::apply(call, context));
    } catch (const std::exception& e) {
      reject_thrown(invoke.resolver, invoke.message.command, e);
    }
  }
}
}  // namespace detail

// The commands of a plugin or module: for each name, where its body runs and
// the body. A body takes the call and the table's `Context` (what dispatch is
// given besides the call), or the call alone, and returns a Result, whose
// value or error answers the call (Resolver::answer); a pool body may return
// an awaitable of one. An exception that escapes a body rejects the call with
// its text. A context given by reference must outlive the tasks of the run.
//
// A table with strand commands owns its strand: the plugin keeps such a table
// as a member, made once the runtime may be used.
template <class... Context>
class Commands {
 public:
  using Start = std::function<void(Invoke, std::tuple<Context...>, const Strand*)>;

  struct Command {
    template <RunOn where, class Body>
    Command(std::string name, Placed<where, Body> placed)
        : name(std::move(name)), on_strand(where == RunOn::Strand || where == RunOn::StrandRead) {
      using R = decltype(detail::call_body(std::declval<const Body&>(), std::declval<const Invoke&>(),
                                           std::declval<Context&>()...));
      static_assert(where == RunOn::Pool || !detail::is_awaitable<R>, "only a pool body may be a coroutine");
      Body body = std::move(placed.body);
      if constexpr (where == RunOn::Main) {
        start = [body](Invoke invoke, std::tuple<Context...> context, const Strand*) {
          detail::run_and_answer(body, invoke, context);
        };
      } else if constexpr (where == RunOn::Strand || where == RunOn::StrandRead) {
        start = [body](Invoke invoke, std::tuple<Context...> context, const Strand* strand) {
          auto job = [body, invoke = std::move(invoke), context = std::move(context)]() mutable {
            detail::run_and_answer(body, invoke, context);
          };
          if constexpr (where == RunOn::Strand) {
            strand->post(std::move(job));
          } else {
            strand->run_or_post(std::move(job));
          }
        };
      } else {
        start = [body](Invoke invoke, std::tuple<Context...> context, const Strand*) {
          spawn([body, invoke = std::move(invoke), context = std::move(context)](AbortToken) {
            return detail::run_in_task(body, invoke, context);
          });
        };
      }
    }
    std::string name;
    bool on_strand;
    Start start;
  };

  Commands(std::initializer_list<Command> commands) {
    for (const auto& command : commands) {
      if (command.on_strand && !strand_) strand_.emplace();
      commands_.emplace(command.name, command.start);
    }
  }

  // Starts the body of the call's command where it runs. A name not in the
  // table rejects the call with the convention's text.
  void dispatch(Invoke invoke, Context... context) const {
    const auto it = commands_.find(invoke.message.command);
    if (it == commands_.end()) return invoke.resolver.reject(command_not_found_text(invoke.message.command));
    it->second(std::move(invoke), std::tuple<Context...>(context...), strand_ ? &*strand_ : nullptr);
  }

 private:
  std::map<std::string, Start, std::less<>> commands_;
  std::optional<Strand> strand_;
};

}  // namespace quillon::framework
