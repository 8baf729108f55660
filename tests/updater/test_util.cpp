/*
 * Helpers for the updater tests that drive real external tools (minisign, zip, sh) through
 * run_program, require them to exit with 0, and read their outputs back as base64 for the releases
 * the tests offer. StandIns and ScopedEnv change the process environment in their constructors and
 * restore it in their destructors. The settings helpers point the updater at a local UpdateServer
 * with short waits. The page helpers read back what the test backend recorded for a window and can
 * answer a page script through the emit command.
 */
#include "test_util.hpp"

#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "quillon/platform/paths.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/testing/e2e.hpp"

namespace quillon::updater::test {

// ---- files and programs

void run_ok(const std::vector<std::string>& argv) {
  const auto result = quillon::testing::run_program(argv);
  // A failed ASSERT here returns only from run_ok, so callers go on after it; the failure is still
  // recorded on the test.
  ASSERT_EQ(result.exit_code, 0) << argv.front() << " failed: " << result.out;
}

std::string base64_of_text(std::string_view bytes) {
  // Views the chars as unsigned bytes without copying them.
  return codec::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string random_bytes(std::size_t n) {
  // A fixed seed makes the same n give the same bytes on every run; casting each 32-bit output to
  // char keeps only its low byte.
  std::mt19937 generator(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

std::string base64_of_file(const fs::path& path) { return base64_of_text(read_file(path)); }


KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair keys{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // -G generates the pair, -W skips the password and -f overwrites existing key files.
  run_ok({"minisign", "-G", "-W", "-f", "-p", keys.public_key.string(), "-s", keys.secret_key.string()});
  keys.public_key_b64 = base64_of_file(keys.public_key);
  return keys;
}

KeyPair embedded_key_pair() {
  // Set by the build and shared with the shell build that embeds this public key.
  const fs::path dir = UPDATER_KEYS_DIR;
  KeyPair keys{dir / "test_only_update_key.pub", dir / "test_only_update_key.key", {}};
  keys.public_key_b64 = base64_of_file(keys.public_key);
  return keys;
}

std::string sign(const KeyPair& keys, const fs::path& file, const std::vector<std::string>& extra) {
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", keys.secret_key.string(), "-x", signature.string(),
                                "-m", file.string()};
  // Extra arguments go after the standard ones, for example "-l".
  argv.insert(argv.end(), extra.begin(), extra.end());
  run_ok(argv);
  return base64_of_file(signature);
}

void make_zip(const fs::path& dir, const fs::path& archive, const std::vector<std::string>& names) {
  // Inside sh, $0 is the directory and "$@" is the archive followed by the names, so cd makes the
  // stored names relative to dir; -X leaves out extra file attributes.
  std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec zip -q -X \"$@\"", dir.string(),
                                archive.string()};
  argv.insert(argv.end(), names.begin(), names.end());
  run_ok(argv);
}

std::string recorder_script(const fs::path& record, int exit_code) {
  // Each run appends its arguments one per line and then "--", so several runs stay apart in the
  // record; the exit code is fixed when the script is written.
  return "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo --; } >> '" + record.string() +
         "'\nexit " + std::to_string(exit_code) + "\n";
}

StandIns::StandIns() {
  const char* path = std::getenv("PATH");
  // An unset PATH is treated as empty, so the new PATH is the directory followed by ":".
  old_path_ = path != nullptr ? path : "";
  ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

// A PATH that was unset before comes back as an empty variable.
StandIns::~StandIns() { ::setenv("PATH", old_path_.c_str(), 1); }

void StandIns::add(const std::string& name, int exit_code) {
  const auto program = dir_ / name;
  write_file(program, recorder_script(args_file(name), exit_code));
  // Owner read, write and execute lets PATH lookup run the script.
  fs::permissions(program, fs::perms::owner_all);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // old_ stays empty when the variable was unset, so the destructor unsets it instead of setting
  // it to an empty value.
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
  // The {{target}} and {{current_version}} placeholders are left for the updater to fill in; the
  // path has to match the route the tests set.
  return server.url("/pub/v2/check_update") + "?target={{target}}&channel=stable&current_version={{current_version}}";
}

UpdaterSettings test_settings(std::optional<std::string> endpoint) {
  UpdaterSettings settings{{std::nullopt, "1.0.55"}, std::chrono::milliseconds(300), std::chrono::milliseconds(600)};
  // Without an endpoint, the endpoints keep their default.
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

bool answer_script(framework::testing::TestApp& app, const std::string& label, const std::string& reply) {
  std::optional<std::string> latest;
  // Keeps the last script that script_event recognizes; returns false when there is none.
  for (const auto& script : app.backend().evals(label)) {
    if (auto event = quillon::testing::script_event(script)) latest = std::move(event);
  }
  if (!latest) return false;
  // Replies as the page would, through the emit command; true only when the invoke answered and
  // the reply was ok.
  const auto response = app.invoke(label, "plugin:event|emit", quillon::testing::emit_args(*latest, reply));
  return response && response->ok;
}

}  // namespace quillon::updater::test
