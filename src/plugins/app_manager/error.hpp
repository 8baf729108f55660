#pragma once
#include <string>

namespace quillon::plugins::app_manager {

// The errors of the app_manager plugin; text() is what the page receives.
struct AppManagerError {
  enum class Kind { DuplicateTask, FailedToDownload, FailedToInstall, FailedToLaunch, FailedToQuit, Io, Json };
  Kind kind;
  std::string detail;  // the name, the cause's text or the error's own text

  std::string text() const;
};

}  // namespace quillon::plugins::app_manager
