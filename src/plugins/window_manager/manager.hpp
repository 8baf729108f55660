#pragma once
// The one shared object through which the layouts are read and changed, and
// windows.json is written (at once, or one quiet second after a burst).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "geometry.hpp"
#include "quillon/framework/runtime.hpp"
#include "records.hpp"
#include "utils/document_file.hpp"

namespace quillon::plugins::window_manager {

struct WindowLayoutsError {
  enum class Kind { FailedToDeserialize, FailedToSerialize, IOError };
  Kind kind;
  std::string source;  // the reader's or writer's message, or the system's text
};

// Writes the whole document, the snapshot of `place`, over the file
// (temporary file, flush, rename), so a crash leaves the old or the new
// document. Logs its failures.
Result<void, WindowLayoutsError> write_window_layouts(utils::DocumentFile& file, utils::DocumentFile::Place place,
                                                      const WindowLayouts& layouts);

// The rejection of commands that need the current layout when it is missing.
inline constexpr std::string_view kMissingLayoutText = "Current layout not found in window layouts";

class WindowLayoutsManager : public std::enable_shared_from_this<WindowLayoutsManager> {
 public:
  static constexpr std::chrono::seconds kSaveDelay{1};

  // `writer` puts the document on disk (see utils::DocumentFile).
  WindowLayoutsManager(WindowLayouts layouts, std::filesystem::path path,
                       std::chrono::milliseconds save_delay = kSaveDelay, utils::DocumentFile::Writer writer = {});

  // Saving: now, or once the save delay after the last of a burst of calls.
  // A save writes a snapshot taken under the lock after releasing it, so the
  // window events on the main thread never wait for the disk; save() returns
  // once the file holds that snapshot or a later one.
  void save();
  void save_debounced();
  // Writes a delayed save that has not run yet, at once (before the process ends).
  void flush_pending_save();

  std::string window_extra(const std::string& label);
  // Stores a copy under props.label, replacing any props with that label.
  void put_window_props(const WindowProps& props);
  // As put_window_props for a window about to be created. With a derived
  // number the label becomes "window-N" for the first N from it that neither
  // the layout nor an open window (per `window_open`) uses. Returns the props
  // as stored.
  WindowProps put_new_window_props(WindowProps props, std::optional<std::int64_t> derived_number,
                                   const std::function<bool(const std::string&)>& window_open);
  void set_window_extra(const std::string& label, const std::string& extra);
  void set_window_title(const std::string& label, const std::string& title);
  void set_window_url(const std::string& label, const std::string& url);
  void on_window_moved(const std::string& label, double x, double y);
  void on_window_resized(const std::string& label, double width, double height, bool fullscreen);
  // The current layout after moving unreachable windows back on screen; none
  // when the current layout is missing.
  std::optional<WindowLayout> validated_current_layout(const MonitorSnapshot& snapshot);
  void reset_window_layouts();
  // The close rule: the last app-page window of the layout keeps its props.
  void remove_window_props(const std::string& label);

  // Runs `fn` on the current layout under the lock. False, with an error
  // line, when the current layout is missing. `fn` must not wait for the
  // main thread nor for the disk.
  bool with_current_layout(const std::function<void(WindowLayout&)>& fn);

 private:
  struct Snapshot {
    utils::DocumentFile::Place place;
    WindowLayouts layouts;
  };
  Snapshot snapshot_locked();
  void write(const Snapshot& snapshot);
  WindowLayout* current_locked();

  std::mutex mutex_;
  WindowLayouts layouts_;
  utils::DocumentFile file_;
  const std::chrono::milliseconds save_delay_;
  std::optional<framework::Task> save_task_;
  // Which delayed save is the latest, and whether it has still to finish
  // its write.
  std::uint64_t save_generation_ = 0;
  bool save_pending_ = false;

  friend asio::awaitable<void> save_layouts_later(std::shared_ptr<WindowLayoutsManager> manager,
                                                  std::uint64_t generation);
};

}  // namespace quillon::plugins::window_manager
