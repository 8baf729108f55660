#include "quillon/framework/main_thread.hpp"

#include <mutex>

#include "core.hpp"

namespace quillon::framework {

namespace {
struct Current {
  std::mutex mutex;
  std::shared_ptr<AppCore> core;
  std::shared_ptr<AppBackend> backend;
};
// Never destroyed: at exit, workers of the pool may still ask for the
// application, and the tasks it holds must not end after the pool has.
Current& current() {
  static Current* const instance = new Current;
  return *instance;
}
}  // namespace

namespace detail {

void set_current(std::shared_ptr<AppCore> core, std::shared_ptr<AppBackend> backend) {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  c.core = std::move(core);
  c.backend = std::move(backend);
}

std::shared_ptr<AppCore> current_core() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  return c.core;
}

std::shared_ptr<AppBackend> current_backend() {
  auto& c = current();
  std::lock_guard lock(c.mutex);
  return c.backend;
}

}  // namespace detail

namespace main_thread {

bool is_current() {
  const auto backend = detail::current_backend();
  return backend && backend->is_main_thread();
}

bool post(std::function<void()> fn) {
  const auto backend = detail::current_backend();
  return backend && backend->post(std::move(fn));
}

}  // namespace main_thread
}  // namespace quillon::framework
