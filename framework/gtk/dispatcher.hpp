#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quillon::framework::gtk {

// Jobs queued from any thread onto the default GLib main context, run in
// order. After close() nothing is accepted and queued jobs are dropped unrun.
class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  bool post(std::function<void()> job);
  void close();

 private:
  void drain();
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace quillon::framework::gtk
