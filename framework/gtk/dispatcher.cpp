/*
 * Queues jobs from any thread under one mutex and runs them on the default GLib main context. post
 * schedules one idle source only when none is pending, and drain swaps the queue out and runs it
 * outside the lock. close refuses new jobs and drops the queued ones.
 */
#include "dispatcher.hpp"

#include <exception>

#include <glib.h>

#include "quillon/support/log.hpp"

namespace quillon::framework::gtk {

bool Dispatcher::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  jobs_.push_back(std::move(job));
  if (!scheduled_) {
    scheduled_ = true;
    // One idle source drains everything queued so far; it keeps the
    // dispatcher alive until it has run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<Dispatcher>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Dispatcher>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<Dispatcher>*>(data); });
  }
  return true;
}

void Dispatcher::close() {
  // Dropped jobs are destroyed after the lock is released, so a destructor that posts again gets
  // false instead of a deadlock.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
}

void Dispatcher::drain() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
    // Resetting this with the swap gives a job posted during the batch a new idle source.
    scheduled_ = false;
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (const std::exception& e) {
      QLOG_ERROR(quillon::log::target("quillon::framework::gtk"), "a job posted to the main thread failed: {}",
                 e.what());
    } catch (...) {
      QLOG_ERROR(quillon::log::target("quillon::framework::gtk"), "a job posted to the main thread failed");
    }
  }
}

}  // namespace quillon::framework::gtk
