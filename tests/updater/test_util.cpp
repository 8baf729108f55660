#include "test_util.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "quillon/platform/paths.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/testing/e2e.hpp"

extern char** environ;

namespace quillon::updater::test {

// ---- update service

UpdateServer::UpdateServer() {
  const std::string script = UPDATE_SERVER_PY;
  const std::string dir = dir_.path().string();
  std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                          const_cast<char*>(dir.c_str()), const_cast<char*>("0"), nullptr};
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  const auto port_file = dir_ / "port";
  if (pid_ <= 0 || !quillon::testing::wait_until([&] { return fs::exists(port_file); })) {
    ADD_FAILURE() << "the update server did not start";
    return;
  }
  port_ = std::stoi(read_file(port_file));
}

UpdateServer::~UpdateServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string UpdateServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::set_routes(const Value& routes) {
  const auto target = dir_ / "routes.json";
  write_file(dir_ / "routes.json.tmp", routes.dump());
  fs::rename(dir_ / "routes.json.tmp", target);
}

std::vector<Value> UpdateServer::requests() const {
  std::vector<Value> out;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  for (std::string line; std::getline(lines, line);) out.push_back(Value::parse(line));
  return out;
}

// ---- files and programs

void run_ok(const std::vector<std::string>& argv) {
  const auto result = quillon::testing::run_program(argv);
  ASSERT_EQ(result.exit_code, 0) << argv.front() << " failed: " << result.out;
}

std::string base64_of_text(std::string_view bytes) {
  return codec::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string random_bytes(std::size_t n) {
  std::mt19937 generator(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

std::string base64_of_file(const fs::path& path) { return base64_of_text(read_file(path)); }


KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
  run_ok({"minisign", "-G", "-W", "-f", "-p", keys.public_key.string(), "-s", keys.secret_key.string()});
  keys.public_key_b64 = base64_of_file(keys.public_key);
  return keys;
}

KeyPair embedded_key_pair() {
  const fs::path dir = UPDATER_KEYS_DIR;
  KeyPair keys{dir / "test_only_update_key.pub", dir / "test_only_update_key.key", {}};
  keys.public_key_b64 = base64_of_file(keys.public_key);
  return keys;
}

std::string sign(const KeyPair& keys, const fs::path& file, const std::vector<std::string>& extra) {
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", keys.secret_key.string(), "-x", signature.string(),
                                "-m", file.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  run_ok(argv);
  return base64_of_file(signature);
}

void make_zip(const fs::path& dir, const fs::path& archive, const std::vector<std::string>& names) {
  std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec zip -q -X \"$@\"", dir.string(),
                                archive.string()};
  argv.insert(argv.end(), names.begin(), names.end());
  run_ok(argv);
}

std::string recorder_script(const fs::path& record, int exit_code) {
  return "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> '" + record.string() +
         "'\nexit " + std::to_string(exit_code) + "\n";
}

StandIns::StandIns() {
  const char* path = std::getenv("PATH");
  old_path_ = path != nullptr ? path : "";
  ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

StandIns::~StandIns() { ::setenv("PATH", old_path_.c_str(), 1); }

void StandIns::add(const std::string& name, int exit_code) {
  const auto program = dir_ / name;
  write_file(program, recorder_script(args_file(name), exit_code));
  fs::permissions(program, fs::perms::owner_all);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

std::string check_endpoint(const UpdateServer& server) {
  return server.url("/pub/v2/check_update") + "?target={{target}}&channel=stable&current_version={{current_version}}";
}

UpdaterSettings test_settings(std::optional<std::string> endpoint) {
  UpdaterSettings settings{{std::nullopt, "1.0.55"}, std::chrono::milliseconds(300), std::chrono::milliseconds(600)};
  if (endpoint) settings.check.endpoints = std::vector<std::string>{std::move(*endpoint)};
  return settings;
}

// ---- pages

std::vector<Value> page_events(framework::testing::TestBackend& backend, const std::string& label,
                               std::string_view event) {
  std::vector<Value> out;
  for (const auto& payload : backend.event_payloads(label, event)) out.push_back(Value::parse(payload));
  return out;
}

namespace {

// The one-time event names of the scripts run in the window, oldest first.
std::vector<std::string> script_events(framework::testing::TestBackend& backend, const std::string& label) {
  static const std::string marker = "window.__shell__.event.emit('";
  std::vector<std::string> out;
  for (const auto& script : backend.evals(label)) {
    const auto at = script.find(marker);
    if (at == std::string::npos) continue;
    const auto start = at + marker.size();
    out.push_back(script.substr(start, script.find('\'', start) - start));
  }
  return out;
}

Value emit_args(const std::string& event, const std::string& reply) { return {{"event", event}, {"payload", reply}}; }

}  // namespace

bool answer_script(framework::testing::TestApp& app, const std::string& label, const std::string& reply) {
  const auto events = script_events(app.backend(), label);
  if (events.empty()) return false;
  const auto response = app.invoke(label, "plugin:event|emit", emit_args(events.back(), reply));
  return response && response->ok;
}

PageResponder::PageResponder(framework::testing::TestApp& app, std::vector<std::string> labels, std::string reply)
    : app_(app), labels_(std::move(labels)), reply_(std::move(reply)) {
  thread_ = std::thread([this] {
    std::set<std::string> answered;
    while (!stop_) {
      for (const auto& label : labels_) {
        for (const auto& event : script_events(app_.backend(), label)) {
          if (answered.insert(event).second) app_.send(label, "plugin:event|emit", emit_args(event, reply_));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

PageResponder::~PageResponder() {
  stop_ = true;
  thread_.join();
}

}  // namespace quillon::updater::test
