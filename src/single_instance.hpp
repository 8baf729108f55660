#pragma once
// The later starts on the data folder that this shell owns: each one that
// asks gets the windows of the layout brought to the front, and then ends.
#include <memory>

#include "plugins/window_manager/api.hpp"
#include "quillon/framework/app.hpp"
#include "quillon/platform/data_folder.hpp"

namespace quillon::single_instance {

// Serves the later starts for as long as the runtime runs.
void serve_later_starts(framework::App app, std::shared_ptr<plugins::window_manager::WindowLayoutsManager> manager,
                        platform::DataFolderOwner owner);

}  // namespace quillon::single_instance
