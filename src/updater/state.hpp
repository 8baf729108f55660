#pragma once
// The updater's one process-wide state.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillon/framework/app.hpp"
#include "quillon/framework/runtime.hpp"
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

struct UpdaterState {
  explicit UpdaterState(framework::App app) : app(std::move(app)) {}

  framework::App app;
  std::shared_ptr<InstallTask> install_task = std::make_shared<InstallTask>();
  std::shared_ptr<UpdateMap> updates = std::make_shared<UpdateMap>();
  std::mutex check_mutex;
  std::optional<framework::Task> check_task;
  std::atomic<bool> started{false};
};

// The process's state, created from `app` by the first call; later handles
// are dropped. Safe against concurrent first calls.
UpdaterState& init_updater_state(const framework::App& app);

// Spawns the two scheduled checks on the first call for this state; true then.
bool start_updater_once(UpdaterState& state);

}  // namespace quillon::updater
