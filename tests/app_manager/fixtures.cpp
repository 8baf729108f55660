#include "fixtures.hpp"


#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillon::plugins::app_manager::test {
namespace fs = std::filesystem;

PowerShell::PowerShell() {
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::path(APP_MANAGER_TEST_DIR) / "pwsh_standin.py", bin / "pwsh");
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  ::setenv("PWSH_SCENARIO", (dir_.path() / "scenario.json").c_str(), 1);
  for (const char* name : {"PWSH_RECORD", "MSIEXEC_RECORD", "PWSH_STOPPED", "PWSH_LAUNCHED"}) {
    ::setenv(name, (dir_.path() / name).c_str(), 1);
  }
  // An empty object, so a scenario file exists from the start.
  scenario(json::Value::object());
}

void PowerShell::scenario(const json::Value& scenario) const {
  write_file(dir_.path() / "scenario.json", scenario.dump());
}

std::vector<json::Value> PowerShell::records(const std::string& name) const {
  std::vector<json::Value> out;
  std::ifstream in(dir_.path() / name);
  for (std::string line; std::getline(in, line);) out.push_back(json::Value::parse(line));
  return out;
}

void PowerShell::clear_records() const {
  for (const char* name : {"PWSH_RECORD", "MSIEXEC_RECORD", "PWSH_STOPPED", "PWSH_LAUNCHED"}) {
    fs::remove(dir_.path() / name);
  }
}

PackageServer::PackageServer()
    : server_({"python3", std::string(APP_MANAGER_TEST_DIR) + "/http_server.py", root_.path().string()}) {}

std::string PackageServer::url(const std::string& path) const {
  // The server's first line of output is taken as its port.
  return "http://127.0.0.1:" + server_.first_line() + path;
}

void make_zip(const fs::path& dir, const std::string& archive,
              const std::vector<std::pair<std::string, std::string>>& files, const std::string& options) {
  ScratchDir content;
  std::string names;
  for (const auto& [name, data] : files) {
    fs::create_directories((content.path() / name).parent_path());
    write_file(content.path() / name, data);
    names += " '" + name + "'";
  }
  // Names are single-quoted for the shell, and -X leaves extra file attributes out of the archive.
  const std::string command = "cd '" + content.path().string() + "' && zip -q -X " + options + " '" +
                              (dir / archive).string() + "'" + names;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
}

}  // namespace quillon::plugins::app_manager::test
