/*
 * Starts a throwaway dbus-daemon and serves a fake notification service on it. SessionBus writes a
 * session configuration that listens in its scratch directory, runs the daemon through PeerProcess
 * and takes the address from the first line it prints. NotificationPeer runs a GLib main loop on
 * its own thread and context: serve connects, exports Notify, requests the well-known name,
 * records the outcome under the mutex to wake ready(), then runs until the destructor quits the
 * loop. on_call runs on that same thread and appends to received_ under the mutex, waking
 * wait_for.
 */
#include "quillon/testing/session_bus.hpp"

#include <stdexcept>

namespace quillon::testing {

namespace {

// @DIR@ is replaced by the scratch path, so the socket lives there; the policy lets any connection
// own any name and send to any destination.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Notify's signature: eight inputs and one output, the notification id.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

SessionBus::SessionBus() {
  std::string config = kConfig;
  // 5 is the length of "@DIR@".
  config.replace(config.find("@DIR@"), 5, dir_.path().string());
  const auto config_file = dir_ / "bus.conf";
  write_file(config_file, config);
  // The daemon prints its address once it listens; its complaints about
  // limits it may not raise here are no news.
  try {
    // The shell discards the daemon's stderr and then execs it, so the PeerProcess pid is the
    // daemon's own and SIGTERM reaches it directly; "dbus-daemon" becomes $0 and the rest become
    // "$@".
    daemon_.emplace(std::vector<std::string>{"sh", "-c", "exec dbus-daemon \"$@\" 2>/dev/null", "dbus-daemon",
                                             "--config-file=" + config_file.string(), "--nofork",
                                             "--print-address=1"});
    address_ = daemon_->first_line();
  } catch (const std::runtime_error&) {
    // No daemon: the address stays empty.
  }
}

// thread_ is declared last, after silent_ and after context_ and loop_ are created, so serve
// starts only once every member it touches exists.
NotificationPeer::NotificationPeer(const std::string& address, bool silent)
    : silent_(silent), thread_([this, address] { serve(address); }) {}

// Quitting from this thread ends g_main_loop_run in serve; the loop and context are released only
// after join, when nothing runs on them.
NotificationPeer::~NotificationPeer() {
  g_main_loop_quit(loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void NotificationPeer::serve(std::string address) {
  // Pushing the context makes the connection's callbacks, on_call among them, dispatch on this
  // thread's loop.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  GVariant* owned = nullptr;
  // A failed connection leaves `owned` null and `error` set, which the block below turns into
  // error_.
  if (connection) {
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      this, nullptr, &error);
    // 4: do not queue; the answer 1 means this connection is the owner.
    owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "RequestName",
                                        g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  }
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
    // answer stays 0 when no reply came, so without an error the outcome still reads as not owned.
    guint32 answer = 0;
    if (owned) g_variant_get(owned, "(u)", &answer);
    if (error) {
      error_ = error->message;
    } else if (answer != 1) {
      error_ = "the name is owned already";
    }
  }
  changed_.notify_all();
  if (error) g_error_free(error);
  if (owned) g_variant_unref(owned);
  g_main_loop_run(loop_);
  // Calls held by a silent peer are answered with an error at shutdown, so callers blocked on
  // Notify get a reply instead of waiting out their timeout.
  for (GDBusMethodInvocation* call : unanswered_) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "the peer stopped");
  }
  if (connection) g_object_unref(connection);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
}

// Empty error means the name is owned; when serve has not settled within the bound, the error is
// "the peer did not start".
bool NotificationPeer::ready(std::string& error) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait_bound(), [this] { return settled_; });
  error = settled_ ? error_ : "the peer did not start";
  return error.empty();
}

// Returns a copy of everything received so far; with count 0 it returns at once.
std::vector<Notification> NotificationPeer::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  return received_;
}

// The id is the notification's 1-based position in received_: the third Notify is answered with 3.
void NotificationPeer::on_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* peer = static_cast<NotificationPeer*>(self);
  const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 expire = 0;
  // &s borrows strings from `parameters`, which stay valid until the copies into std::string
  // below; the as and a{sv} arguments are skipped through null targets.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, nullptr, nullptr,
                &expire);
  std::size_t id = 0;
  {
    std::lock_guard lock(peer->mutex_);
    peer->received_.push_back({app_name, summary, body});
    id = peer->received_.size();
    if (peer->silent_) peer->unanswered_.push_back(invocation);
  }
  peer->changed_.notify_all();
  if (peer->silent_) return;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(id)));
}

}  // namespace quillon::testing
