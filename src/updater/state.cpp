/*
 * Keeps the updater's per-app state and starts its checks once. UpdateMap takes its mutex for each
 * call, and find returns a copy of the update that stays valid after the lock is released.
 * start_updater_once relies on the compare-exchange of started, so only the first caller spawns
 * the two checks; the periodic task's handle is then stored under check_mutex.
 */
#include "updater/state.hpp"

#include "config.hpp"
#include "updater/schedule.hpp"

namespace quillon::updater {

void UpdateMap::insert(const Update& update) {
  std::lock_guard lock(mutex_);
  // An update found again for the same version replaces the stored one.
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

UpdaterSettings configured_updater_settings() {
  const auto delays = config::update_check_delays();
  return {{config::update_endpoints(), std::string(config::kVersion)}, delays.first, delays.period};
}

std::shared_ptr<UpdaterState> get_or_create_updater_state(framework::App app, const UpdaterSettings& settings) {
  // A state already registered is returned without looking at settings.
  if (auto state = app.state<UpdaterState>()) return state;
  // Of two first calls at once, the state registered first is the one both get.
  app.manage(std::make_shared<UpdaterState>(settings));
  return app.state<UpdaterState>();
}

bool start_updater_once(const framework::App& app, UpdaterState& state) {
  bool expected = false;
  if (!state.started.compare_exchange_strong(expected, true)) return false;
  framework::spawn([app, updates = state.updates, settings = state.settings](framework::AbortToken) {
    return first_update_check(app, updates, settings);
  });
  auto periodic = framework::spawn(
      [app, settings = state.settings](framework::AbortToken) { return periodic_update_check(app, settings); });
  std::lock_guard lock(state.check_mutex);
  state.check_task = std::move(periodic);
  return true;
}

}  // namespace quillon::updater
