#pragma once
// The main thread runs the window event loop of an application's backend and
// owns every window of it. A task that needs an answer from it awaits run()
// (through Window::on_main or App::on_main): its worker stays free for other
// tasks meanwhile; nothing waits for the main thread blocking.
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "quillon/framework/backend.hpp"
#include "quillon/framework/types.hpp"

namespace quillon::framework::main_thread {

inline Error loop_ended() { return Error{"the event loop is not running"}; }

namespace detail {

// The awaiting task's completion, held by the posted job. Whichever comes
// first completes it: the job running, or the job being destroyed unrun (the
// loop ended with it queued), so the task never waits for good.
template <class T, class Handler>
class Completion {
 public:
  explicit Completion(Handler handler)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))), handler_(std::move(handler)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    if (handler_) complete(quillon::fail(loop_ended()));
  }

  // Resumes the task on its own executor, never inline on the main thread.
  void complete(Outcome<T> result) {
    auto executor = work_.get_executor();
    asio::post(executor, [handler = std::move(*handler_), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
    handler_.reset();
    work_.reset();
  }

 private:
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  std::optional<Handler> handler_;
};

}  // namespace detail

// Runs `fn` on the main thread of `backend` and resumes the awaiting task with
// its result. Fails when the event loop has ended, or ends before `fn` ran,
// and at once without a backend. Started when awaited: `fn` keeps the
// backend's owner alive until then.
template <class T>
asio::awaitable<Outcome<T>> run(AppBackend* backend, std::function<Outcome<T>()> fn) {
  auto initiate = [backend](auto handler, std::function<Outcome<T>()> job) {
    using Handler = decltype(handler);
    auto completion = std::make_shared<detail::Completion<T, Handler>>(std::move(handler));
    // When the post is refused, `completion` goes with the refused job.
    if (backend) (void)backend->post([completion, job = std::move(job)] { completion->complete(job()); });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome<T>)>(initiate, asio::use_awaitable,
                                                                           std::move(fn));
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
