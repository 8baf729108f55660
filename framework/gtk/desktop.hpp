#pragma once
// The GTK desktop's services of the page modules.
#include <chrono>
#include <memory>

#include "quillon/framework/desktop.hpp"

namespace quillon::framework::gtk {

std::unique_ptr<DialogService> make_dialogs();
std::unique_ptr<ClipboardService> make_clipboard();
// Notifications over the session bus; a send that has no answer after
// `timeout` fails.
std::unique_ptr<NotificationService> make_notifications(std::chrono::milliseconds timeout);

}  // namespace quillon::framework::gtk
