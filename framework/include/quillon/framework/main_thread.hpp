#pragma once
// The main thread runs the window event loop of an application's backend and
// owns every window of it.
#include <functional>
#include <future>
#include <optional>

#include "quillon/framework/backend.hpp"
#include "quillon/framework/types.hpp"

namespace quillon::framework::main_thread {

// Runs `fn` on the main thread of `backend` and waits for its result (at once
// when called on it). Fails when the event loop has ended.
template <class T>
Res<T> call(AppBackend& backend, std::function<Res<T>()> fn) {
  if (backend.is_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<Res<T>>>();
  auto future = promise->get_future();
  if (!backend.post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); })) {
    return quillon::fail(Error{"the event loop is not running"});
  }
  // A posted job that is dropped unrun (the loop ended) breaks the promise.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return quillon::fail(Error{"the event loop is not running"});
  }
}

// Runs `fn` at once on the main thread, otherwise posts it without waiting;
// false when the event loop has ended.
inline bool run_or_post(AppBackend& backend, std::function<void()> fn) {
  if (backend.is_main_thread()) {
    fn();
    return true;
  }
  return backend.post(std::move(fn));
}

}  // namespace quillon::framework::main_thread
