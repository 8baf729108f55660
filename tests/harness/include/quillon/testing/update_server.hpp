#pragma once
// A local stand-in for the update service and its package host: the python
// peer update_server.py, on 127.0.0.1 while the object lives.
#include <string>
#include <string_view>
#include <vector>

#include "quillon/support/json.hpp"
#include "quillon/testing/harness.hpp"

namespace quillon::testing {

class UpdateServer {
 public:
  UpdateServer();

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // Routes by path; see update_server.py for their form.
  void set_routes(const json::Value& routes);
  // Every request so far: {"path": ..., "headers": {...}}.
  std::vector<json::Value> requests() const;

 private:
  ScratchDir dir_;
  PeerProcess server_;
  int port_ = 0;
};

}  // namespace quillon::testing
