#pragma once
// A private session bus for a test, and a notification service on it that
// records what it is sent.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "quillon/testing/harness.hpp"

namespace quillon::testing {

// A dbus-daemon of its own configuration: no service files, so nothing is
// started on demand. Stopped when the object dies.
class SessionBus {
 public:
  SessionBus();
  // The bus's address; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  ScratchDir dir_;
  std::optional<PeerProcess> daemon_;
  std::string address_;
};

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;
};

// Owns org.freedesktop.Notifications on a bus and answers Notify with ids
// from 1, on a thread of its own; a silent peer records and never answers.
class NotificationPeer {
 public:
  explicit NotificationPeer(const std::string& address, bool silent = false);
  ~NotificationPeer();
  NotificationPeer(const NotificationPeer&) = delete;
  NotificationPeer& operator=(const NotificationPeer&) = delete;
  // True once the name is owned; the error otherwise.
  bool ready(std::string& error);
  // What was received once `count` notifications arrived, or all so far after `timeout`.
  std::vector<Notification> wait_for(std::size_t count, std::chrono::milliseconds timeout = wait_bound());

 private:
  // Only Notify is declared, so no other method reaches it.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  void serve(std::string address);

  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
  std::string error_;
  std::vector<Notification> received_;
  const bool silent_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::thread thread_;
};

}  // namespace quillon::testing
