#pragma once
// Desktop services behind the page modules `dialog`, `clipboard` and
// `notification`. Every method is called on the main thread, and every
// callback runs there too.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillon/framework/types.hpp"

namespace quillon::framework {

class WindowBackend;

// A message box with one, or two buttons that answer yes or no.
struct MessageDialog {
  enum class Buttons { Ok, YesNo, OkCancel };
  enum class Kind { Info, Warning, Error };
  Buttons buttons = Buttons::Ok;
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
};

// Files shown in a file dialog: those ending in one of the extensions ("*"
// for any).
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialog {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  bool directory = false;  // open picks folders instead of files
  bool multiple = false;   // open may pick several
  std::string title;
  std::vector<DialogFilter> filters;
  // A folder to start in, or a file to start on (save: its name is proposed).
  std::optional<std::string> default_path;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows a modal box over `parent`; `done(true)` for OK or Yes, false for
  // No, Cancel or a box closed otherwise.
  virtual void show_message(WindowBackend& parent, const MessageDialog& dialog, std::function<void(bool)> done) = 0;
  // Shows a modal file dialog over `parent`; `done` gets the picked absolute
  // paths, or none when the user cancelled.
  virtual void show_file_dialog(WindowBackend& parent, const FileDialog& dialog,
                                std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

// The desktop's clipboard (not the primary selection).
class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  virtual void write_text(const std::string& text) = 0;
  // `done` gets the clipboard's text, or none when it holds no text.
  virtual void read_text(std::function<void(std::optional<std::string>)> done) = 0;
};

// The desktop's notification service.
class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Shows a notification; `done` runs within a bounded time, also when no
  // service answers.
  virtual void notify(const std::string& app_name, const std::string& title, const std::string& body,
                      std::function<void(Outcome<void>)> done) = 0;
};

}  // namespace quillon::framework
