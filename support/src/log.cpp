/*
 * Hands out named spdlog loggers that all write into one shared distributing sink, creates each
 * one on first request with the current level, and lets one output be attached to that sink. Every
 * function goes through one lazily created Registry whose mutex guards the map and the install
 * flag.
 */
#include "quillon/support/log.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>

namespace quillon::log {
namespace {

// Loggers are kept here rather than in spdlog's global registry, so nothing
// else in the process can replace or drop them.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  // Atomic so that max_level() can read it without the mutex; new loggers start with this level,
  // and it starts at off.
  std::atomic<spdlog::level::level_enum> level{spdlog::level::off};
  bool output_installed = false;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::shared_ptr<spdlog::logger> target(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sink);
  logger->set_level(r.level.load());
  r.loggers.emplace(std::string(name), logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::sink> shared_sink() { return registry().sink; }

bool install_output(std::shared_ptr<spdlog::sinks::sink> output) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Only the first call attaches an output; later calls return false and their sink is not added.
  if (r.output_installed) return false;
  r.sink->add_sink(std::move(output));
  r.output_installed = true;
  return true;
}

void set_max_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level.store(level);
  for (auto& [name, logger] : r.loggers) logger->set_level(level);
}

spdlog::level::level_enum max_level() { return registry().level.load(); }

void flush() { registry().sink->flush(); }

}  // namespace quillon::log
