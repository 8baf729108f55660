#pragma once
// The page modules built into the framework. Each is a set of
// "plugin:<module>|<command>" commands and a helper object on
// window.__shell__.<module>. Each command says where it runs: most on the main
// thread, the file-system commands on the pool, as they wait for the disk.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core.hpp"
#include "quillon/platform/files.hpp"

namespace quillon::framework::detail {

void window_module(AppCore& core, Invoke& invoke);
void app_module(AppCore& core, Invoke& invoke);
void process_module(AppCore& core, Invoke& invoke);
void path_module(AppCore& core, Invoke& invoke);
void fs_module(AppCore& core, Invoke& invoke);
void dialog_module(AppCore& core, Invoke& invoke);
void notification_module(AppCore& core, Invoke& invoke);
void global_shortcut_module(AppCore& core, Invoke& invoke);
void clipboard_module(AppCore& core, Invoke& invoke);

// How a command uses a path. Reads follow links to what they lead to, and
// so does making a directory; changes (writes, removes, renames) act on the
// entry the path names, a link itself. Only reads reach the resource
// directory.
enum class FsUse { Read, MakeDirectory, Change };

// The file-system scope check; the error is the rejection text. A path is
// allowed when it leads inside a scope directory, links resolved; the answer
// names what the command acts on below that directory.
Outcome<platform::files::BeneathRoot> check_fs_scope(const AppConfig& config, const std::string& path, FsUse use);

// Paths the user picked in a file dialog of this run: pages may read and
// write them although they lie outside the file-system scope.
void allow_picked_paths(AppCore& core, const std::vector<std::string>& paths);

// A global shortcut of the application itself: pages can never take it.
Outcome<void> register_app_shortcut(AppCore& core, const std::string& accelerator, std::function<void()> handler);
// Ends the global shortcuts that the page of window `label` holds: its window
// closed, or another document replaced it.
void release_page_shortcuts(AppCore& core, const std::string& label);

// ---- shared by the modules

// An optional boolean argument, false when left out.
Result<bool> flag_arg(const Args& args, std::string_view key);

}  // namespace quillon::framework::detail
