#include "updater/state.hpp"

#include "updater/schedule.hpp"

namespace quillon::updater {

void UpdateMap::insert(const Update& update) {
  std::lock_guard lock(mutex_);
  updates_.insert_or_assign(update.version, update);
}

std::optional<Update> UpdateMap::find(const std::string& version) const {
  std::lock_guard lock(mutex_);
  const auto it = updates_.find(version);
  if (it == updates_.end()) return std::nullopt;
  return it->second;
}

void UpdateMap::clear() {
  std::lock_guard lock(mutex_);
  updates_.clear();
}

UpdaterState& init_updater_state(const framework::App& app) {
  // Never destroyed: tasks may still use it while the process exits.
  static UpdaterState* const state = new UpdaterState(app);
  return *state;
}

bool start_updater_once(UpdaterState& state) {
  bool expected = false;
  if (!state.started.compare_exchange_strong(expected, true)) return false;
  framework::spawn([app = state.app, updates = state.updates](framework::AbortToken) {
    return first_update_check(app, updates);
  });
  auto periodic = framework::spawn([app = state.app](framework::AbortToken) { return periodic_update_check(app); });
  std::lock_guard lock(state.check_mutex);
  state.check_task = std::move(periodic);
  return true;
}

}  // namespace quillon::updater
