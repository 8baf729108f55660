#pragma once
// The updater's state: one per app, kept as the app's managed state.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillon/framework/app.hpp"
#include "quillon/framework/runtime.hpp"
#include "updater/check.hpp"
#include "updater/records.hpp"

namespace quillon::updater {

// Found updates by version text; every operation is atomic.
class UpdateMap {
 public:
  void insert(const Update& update);
  std::optional<Update> find(const std::string& version) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Update> updates_;
};

// The handle of the latest download task, under its own lock.
struct InstallTask {
  std::mutex mutex;
  std::optional<framework::Task> task;
};

// Where and when the updater checks: the build's endpoints and version, the
// wait before the first check and the wait between periodic ones.
struct UpdaterSettings {
  CheckSettings check;
  std::chrono::milliseconds first_check_delay;
  std::chrono::milliseconds check_period;
};
// The build's settings: its endpoint, 10 s and 1800 s.
UpdaterSettings configured_updater_settings();

struct UpdaterState {
  explicit UpdaterState(UpdaterSettings settings) : settings(std::move(settings)) {}

  const UpdaterSettings settings;
  std::shared_ptr<InstallTask> install_task = std::make_shared<InstallTask>();
  std::shared_ptr<UpdateMap> updates = std::make_shared<UpdateMap>();
  std::mutex check_mutex;
  std::optional<framework::Task> check_task;
  std::atomic<bool> started{false};
};

// The app's state, made from `settings` and registered with the app by the
// first call; later calls get it as it is. Safe against concurrent first calls.
std::shared_ptr<UpdaterState> get_or_create_updater_state(framework::App app, const UpdaterSettings& settings);

// Spawns the two scheduled checks on the first call for this state; true then.
bool start_updater_once(const framework::App& app, UpdaterState& state);

}  // namespace quillon::updater
