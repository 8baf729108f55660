/*
 * Turns an app_manager error into the text the page receives: a prefix for the kind followed by
 * the detail, or the detail alone for I/O and JSON errors.
 */
#include "plugins/app_manager/error.hpp"

namespace quillon::plugins::app_manager {

std::string AppManagerError::text() const {
  switch (kind) {
    case Kind::DuplicateTask: return "Duplicate task to install this app: " + detail;
    case Kind::FailedToDownload: return "Failed to download app: error: " + detail;
    case Kind::FailedToInstall: return "Failed to install app: error: " + detail;
    case Kind::FailedToLaunch: return "Failed to launch app: " + detail;
    case Kind::FailedToQuit: return "Failed to quit app: " + detail;
    case Kind::Io:
    case Kind::Json: return detail;
  }
  return detail;
}

}  // namespace quillon::plugins::app_manager
