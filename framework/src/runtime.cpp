#include "quillon/framework/runtime.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "quillon/framework/main_thread.hpp"
#include "quillon/support/log.hpp"

namespace quillon::framework {

asio::thread_pool& runtime() {
  // Blocking file work (unpacking, signature checks) runs inside tasks, so
  // the pool is wider than the CPU count.
  static asio::thread_pool pool(std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency()));
  return pool;
}

void join_runtime() {
  runtime().stop();
  runtime().join();
}

// A queue of its own rather than an asio strand, which cannot tell whether
// it is idle: `busy` is set while a job runs, on a worker or on a caller of
// run_or_post, and while a worker is on its way to the queue.
struct Strand::Impl : std::enable_shared_from_this<Impl> {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool busy = false;

  void start_draining() {
    asio::post(runtime(), [self = shared_from_this()] { self->drain(); });
  }
  // Runs the queue on a worker until it is empty. The jobs catch their own
  // errors (Commands answers them), as they did on an asio strand.
  void drain() {
    std::unique_lock lock(mutex);
    while (!queue.empty()) {
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the next one runs
      lock.lock();
    }
    busy = false;
  }
};

Strand::Strand() : impl_(std::make_shared<Impl>()) {}

void Strand::post(std::function<void()> job) const {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(job));
    if (impl_->busy) return;
    impl_->busy = true;
  }
  impl_->start_draining();
}

bool Strand::try_hold() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->busy) return false;
  impl_->busy = true;
  return true;
}

void Strand::release() const {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->queue.empty()) {
      impl_->busy = false;
      return;
    }
  }
  impl_->start_draining();
}

struct Task::State {
  explicit State(asio::strand<asio::thread_pool::executor_type> s) : strand(std::move(s)) {}
  asio::strand<asio::thread_pool::executor_type> strand;
  std::shared_ptr<std::atomic<bool>> aborted = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> finished{false};
  asio::cancellation_signal signal;  // used on the strand only
};

void Task::abort() const {
  if (!state_) return;
  state_->aborted->store(true);
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::all); });
}

bool Task::finished() const { return !state_ || state_->finished.load(); }

namespace {
bool is_abort(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}
}  // namespace

Task spawn(std::function<asio::awaitable<void>(AbortToken)> body) {
  auto state = std::make_shared<Task::State>(asio::make_strand(runtime().get_executor()));
  auto run = [](std::function<asio::awaitable<void>(AbortToken)> body, AbortToken token) -> asio::awaitable<void> {
    // An abort cancels the operation being awaited; the body decides how to
    // end (checking its token), instead of every later co_await throwing.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await body(std::move(token));
  };
  // Started from the strand's queue, never inline: spawn returns before the
  // body runs, even when called from a worker of the pool.
  asio::post(state->strand, [state, body = std::move(body), run]() mutable {
    asio::co_spawn(state->strand, run(std::move(body), AbortToken(state->aborted)),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                     if (error && !is_abort(error)) {
                       QLOG_ERROR(log::target("quillon::framework"), "A task ended with an exception: {}",
                                  describe(error));
                     }
                     state->finished.store(true);
                   }));
  });
  return Task(state);
}

namespace {
bool cancelled(asio::cancellation_state state) { return state.cancelled() != asio::cancellation_type::none; }

asio::steady_timer::time_point deadline(std::chrono::steady_clock::duration duration) {
  const auto now = std::chrono::steady_clock::now();
  if (duration > asio::steady_timer::time_point::max() - now) return asio::steady_timer::time_point::max();
  return now + duration;
}
}  // namespace

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration duration) {
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return false;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline(duration));
  std::error_code error;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

// Each waiter parks on a timer of its own executor that expires at its
// time-out; set() cancels the timers through their executors.
struct AsyncEvent::Impl {
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
  };
  mutable std::mutex mutex;
  bool set = false;
  std::vector<std::shared_ptr<Waiter>> waiters;
};

std::shared_ptr<AsyncEvent::Impl> AsyncEvent::make_impl() { return std::make_shared<Impl>(); }

void AsyncEvent::set() {
  std::vector<std::shared_ptr<Impl::Waiter>> waiters;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->set = true;
    waiters.swap(impl_->waiters);
  }
  for (auto& waiter : waiters) {
    asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
  }
}

bool AsyncEvent::is_set() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->set;
}

asio::awaitable<bool> AsyncEvent::wait_for(std::chrono::steady_clock::duration timeout) {
  auto impl = impl_;
  if (cancelled(co_await asio::this_coro::cancellation_state)) co_return is_set();
  auto waiter = std::make_shared<Impl::Waiter>(co_await asio::this_coro::executor);
  waiter->timer.expires_at(deadline(timeout));
  {
    std::lock_guard lock(impl->mutex);
    if (impl->set) co_return true;
    impl->waiters.push_back(waiter);
  }
  std::error_code error;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
  std::lock_guard lock(impl->mutex);
  std::erase(impl->waiters, waiter);
  co_return impl->set;
}

}  // namespace quillon::framework
