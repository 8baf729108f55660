// Notifications through org.freedesktop.Notifications on the session bus.
// Everything runs asynchronously on the main context over a connection of its
// own (the shared one would end the process when the bus goes away), and a
// timer bounds the whole send: a missing or silent service never hangs a call.
#include <gio/gio.h>

#include <string>

#include "desktop.hpp"
#include "glib_ptr.hpp"

namespace quillon::framework::gtk {
namespace {

// Bus name and object path of the service; the name is also the interface on which Notify is
// called.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// One notification send that owns itself: made with new, it deletes itself in finish, which is
// reached from start, on_connected or on_reply.
class Send {
 public:
  // g_variant_ref_sink takes over the floating reference that g_variant_new returned.
  Send(std::function<void(Outcome<void>)> done, std::chrono::milliseconds timeout, GVariant* notification)
      : done_(std::move(done)), timeout_(timeout), notification_(g_variant_ref_sink(notification)) {}

  void start() {
    GError* error = nullptr;
    const GFreePtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // No timer is set yet, so the destructor has none to remove.
    if (!address) return finish(GErrorPtr(error), "no session bus: ");
    // The timer starts before connecting, so it bounds the connection and the call together.
    timer_ = g_timeout_add(static_cast<guint>(timeout_.count()), on_timeout, this);
    g_dbus_connection_new_for_address(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(), on_connected, this);
  }

 private:
  // A timer still pending means the send ended before the timeout; removing it keeps on_timeout
  // from reaching a deleted object. The close runs without waiting for its result.
  ~Send() {
    if (timer_) g_source_remove(timer_);
    if (connection_) g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
  }

  // Answers the call and ends the send; `error` is none on success.
  void finish(GErrorPtr error, const std::string& context = "") {
    Outcome<void> result;
    if (error) {
      std::string cause;
      if (timed_out_ || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        cause = "the notification service did not answer within " + std::to_string(timeout_.count()) + " ms";
      } else if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        cause = "no notification service runs on the session bus";
      } else {
        // Drops the remote D-Bus error name that GDBus puts into the message, leaving the
        // service's own text.
        g_dbus_error_strip_remote_error(error.get());
        cause = context + error->message;
      }
      result = quillon::fail(Error{"failed to send the notification: " + cause});
    }
    // done_ is moved out before delete this and called after it, so the callback may start another
    // send without touching the freed object.
    auto done = std::move(done_);
    delete this;
    done(std::move(result));
  }

  static gboolean on_timeout(gpointer self) {
    auto* send = static_cast<Send*>(self);
    // Returning G_SOURCE_REMOVE ends the source, so timer_ is zeroed and the destructor does not
    // remove it again. Cancelling makes the pending connect or call finish with an error, which
    // finish reports as a timeout through timed_out_.
    send->timer_ = 0;
    send->timed_out_ = true;
    g_cancellable_cancel(send->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer self) {
    auto* send = static_cast<Send*>(self);
    GError* error = nullptr;
    send->connection_.reset(g_dbus_connection_new_for_address_finish(result, &error));
    if (!send->connection_) return send->finish(GErrorPtr(error), "cannot reach the session bus: ");
    // Keeps a closing bus connection from ending the process.
    g_dbus_connection_set_exit_on_close(send->connection_.get(), FALSE);
    const auto remaining = send->timeout_.count();
    // The reply must have type (u), the id the service gives the notification; any other shape
    // comes back as an error. The call gets the whole timeout as its own limit, while the timer
    // started in start still cuts the connect and the call short together.
    g_dbus_connection_call(send->connection_.get(), kService, kPath, kService, "Notify", send->notification_.get(),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(remaining),
                           send->cancellable_.get(), on_reply, send);
  }

  static void on_reply(GObject* connection, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    // The reply is held only so that it is released; the id it carries is not used.
    const RefPtr<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error));
    static_cast<Send*>(self)->finish(GErrorPtr(error));
  }

  std::function<void(Outcome<void>)> done_;
  std::chrono::milliseconds timeout_;
  RefPtr<GVariant, g_variant_unref> notification_;
  // Shared by the connect and the call, so one cancel from on_timeout stops whichever is pending.
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  GObjectPtr<GDBusConnection> connection_;
  guint timer_ = 0;
  bool timed_out_ = false;
};

class BusNotifications final : public NotificationService {
 public:
  explicit BusNotifications(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  void notify(const std::string& app_name, const std::string& title, const std::string& body,
              std::function<void(Outcome<void>)> done) override {
    // Actions and hints stay empty: both builders are consumed by g_variant_new below. An
    // expire_timeout of -1 leaves the display time to the service.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    GVariant* notification = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                           &actions, &hints, -1);
    (new Send(std::move(done), timeout_, notification))->start();
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

// Each service keeps one timeout for all its sends.
std::unique_ptr<NotificationService> make_notifications(std::chrono::milliseconds timeout) {
  return std::make_unique<BusNotifications>(timeout);
}

}  // namespace quillon::framework::gtk
