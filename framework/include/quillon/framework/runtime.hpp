#pragma once
// The asynchronous runtime: a pool of worker threads running C++20 coroutines
// (asio::awaitable), abortable tasks, and the main-thread hop.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include "quillon/framework/types.hpp"

namespace quillon::framework {

asio::thread_pool& runtime();
// Stops the runtime and waits for its workers, for the end of the process once
// the event loop has ended: a handler that runs is let finish, a task that
// waits (a timer, a socket) is dropped. Nothing may be spawned afterwards.
void join_runtime();

// What a running task can ask about its own abortion.
class AbortToken {
 public:
  explicit AbortToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  bool aborted() const { return flag_->load(); }

 private:
  std::shared_ptr<const std::atomic<bool>> flag_;
};

// Handle of a spawned task. Dropping it does not stop the task. abort() sets
// the task's flag and cancels the asynchronous operation it waits on (a timer,
// a socket read), which then ends with asio::error::operation_aborted; the
// task's frame is destroyed when the coroutine returns.
class Task {
 public:
  Task() = default;
  void abort() const;
  bool finished() const;
  bool same_task(const Task& other) const { return state_ == other.state_; }
  struct State;
  explicit Task(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts `body(token)` on its own strand of the runtime. HTTP transfers and
// child processes are awaited, never waited for on a worker; short blocking
// work (files) may run inside a task. An exception that escapes the body is
// logged (target "quillon::framework") and ends the task.
Task spawn(std::function<asio::awaitable<void>(AbortToken)> body);

// Runs jobs on the runtime one at a time, in the order they were posted. It
// must be made once the runtime may be used and be gone before it is joined.
class Strand {
 public:
  Strand();
  void post(std::function<void()> job) const;
  // Runs `job` at once on the calling thread when nothing runs or waits on
  // the strand, holding the strand meanwhile so that what is posted waits for
  // it; otherwise posts it behind what waits. For short work that needs the
  // order of the strand but no hop to a worker.
  template <class Job>
  void run_or_post(Job job) const {
    if (!try_hold()) return post(std::move(job));
    struct Release {
      const Strand& strand;
      ~Release() { strand.release(); }
    } release{*this};
    job();
  }

 private:
  bool try_hold() const;
  void release() const;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Sleeps without blocking the worker; returns false when the task was aborted
// (or the timer cancelled) before the time had passed.
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration);

// A manual-reset asynchronous event: set() wakes every waiter, a wait on a set
// event returns at once.
class AsyncEvent {
 public:
  void set();
  bool is_set() const;
  // True when the event was set within `timeout`.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_ = make_impl();
  static std::shared_ptr<Impl> make_impl();
};

}  // namespace quillon::framework
