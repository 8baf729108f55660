#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "quillon/framework/invoke.hpp"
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
  virtual Res<void> initialize(App& app, const Json& config) {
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
  // Called on the main thread; answers through invoke.resolver.
  virtual void extend_api(Invoke invoke) = 0;
};

// The dispatch convention: "command " + name + " not found".
std::string command_not_found_text(std::string_view command);

// The commands of a plugin or module by name: the one list of the names it
// answers, which is also what runs for each. `Signature` is the handlers'
// type, for example void(Invoke, Store&).
template <class Signature>
class CommandTable {
 public:
  using Handler = std::function<Signature>;

  CommandTable(std::initializer_list<std::pair<const std::string, Handler>> commands) : commands_(commands) {}

  // The handler of the call's command. A name not in the table rejects the
  // call with the convention's text and gives null.
  const Handler* accept(const Invoke& invoke) const {
    const auto it = commands_.find(invoke.message.command);
    if (it != commands_.end()) return &it->second;
    invoke.resolver.reject(command_not_found_text(invoke.message.command));
    return nullptr;
  }

  // Runs the handler of the call's command with the call and `args`.
  template <class... Args>
  void dispatch(Invoke invoke, Args&&... args) const {
    if (const Handler* handler = accept(invoke)) (*handler)(std::move(invoke), std::forward<Args>(args)...);
  }

 private:
  std::map<std::string, Handler, std::less<>> commands_;
};

}  // namespace quillon::framework
