/*
 * Runs update_server.py on a scratch directory and exchanges files with it there: set_routes
 * writes routes.json, and requests reads requests.log back, one JSON value per line. The first
 * line the script prints is parsed as the port; "0" is passed as its last argument.
 */
#include "quillon/testing/update_server.hpp"

#include <sstream>

namespace quillon::testing {

// Member order matters: dir_ exists before the script starts with its path, and server_ has read
// its first line before port_ parses it.
UpdateServer::UpdateServer()
    : server_({"python3", UPDATE_SERVER_PY, dir_.path().string(), "0"}), port_(std::stoi(server_.first_line())) {}

std::string UpdateServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::set_routes(const json::Value& routes) {
  // Whole or not at all: the server reads the file on every request.
  write_file(dir_ / "routes.json.tmp", routes.dump());
  // A rename inside one directory replaces routes.json in one step, so the server reads either the
  // old routes or the new ones.
  std::filesystem::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
}

std::vector<json::Value> UpdateServer::requests() const {
  std::vector<json::Value> out;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  // One value per line, in the order the server logged them.
  for (std::string line; std::getline(lines, line);) out.push_back(json::Value::parse(line));
  return out;
}

}  // namespace quillon::testing
