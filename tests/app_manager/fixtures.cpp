#include "fixtures.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

PackageServer::PackageServer() {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    const std::string script = std::string(APP_MANAGER_TEST_DIR) + "/http_server.py";
    ::execlp("python3", "python3", script.c_str(), root().c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("the package server did not start");
}

PackageServer::~PackageServer() {
  ::close(stdin_);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string PackageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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
  const std::string command = "cd '" + content.path().string() + "' && zip -q -X " + options + " '" +
                              (dir / archive).string() + "'" + names;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed: " + command);
}

}  // namespace quillon::plugins::app_manager::test
