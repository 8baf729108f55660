#pragma once
// From a page's invoke message to the handler of its command: the message
// checks, the route table of the built-in modules and the plugins, and the
// application's own handler for commands without "plugin:".
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "quillon/framework/backend.hpp"
#include "quillon/framework/invoke.hpp"
#include "window_table.hpp"

namespace quillon::framework {

class AppCore;

class Router {
 public:
  // Routes the built-in modules, which act on `core`; `table` keeps the calls
  // that wait for a reply.
  Router(AppCore& core, WindowTable& table);

  // False, and the run fails, when `name` already has a route.
  bool add_route(const std::string& name, std::function<void(Invoke&)> handle);
  // The first name clash, if any.
  const std::optional<Error>& build_error() const { return build_error_; }

  std::function<void(Invoke)> app_handler;
  std::shared_ptr<const Responder> responder;

  // A message that a page of window `label` posted.
  void on_ipc_message(const std::string& label, const std::string& origin_url, const std::string& text,
                      ReplyId reply);

 private:
  // The message (and its reply) of window `label` that the router refuses.
  void refuse(const std::string& label, ReplyId reply);
  void dispatch(const std::string& command, Json payload, Invoke invoke);

  AppCore& core_;
  WindowTable& table_;
  // The handlers of "plugin:NAME|..." commands by NAME: built-in modules and plugins.
  std::map<std::string, std::function<void(Invoke&)>, std::less<>> routes_;
  std::optional<Error> build_error_;
};

}  // namespace quillon::framework
