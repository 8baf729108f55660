#pragma once
// The main thread runs the window event loop and owns every window.
#include <functional>
#include <future>
#include <optional>

#include "quillon/framework/types.hpp"

namespace quillon::framework::main_thread {

bool is_current();
// Queues `fn` on the main thread; false when the event loop has ended.
bool post(std::function<void()> fn);
// Runs `fn` on the main thread and waits for its result (at once when called
// on the main thread). Fails when the event loop has ended.
template <class T>
Res<T> call(std::function<Res<T>()> fn) {
  if (is_current()) return fn();
  auto promise = std::make_shared<std::promise<Res<T>>>();
  auto future = promise->get_future();
  if (!post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); })) {
    return quillon::fail(Error{"the event loop is not running"});
  }
  // A posted job that is dropped unrun (the loop ended) breaks the promise.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return quillon::fail(Error{"the event loop is not running"});
  }
}

}  // namespace quillon::framework::main_thread
