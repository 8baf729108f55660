#pragma once
#include <memory>

#include "quillon/framework/app.hpp"

namespace quillon::plugins::app_manager {

class AppManager;  // the table of running installation tasks
std::shared_ptr<AppManager> make_app_manager();
void register_app_manager_plugin(framework::Builder& builder, std::shared_ptr<AppManager> manager);

}  // namespace quillon::plugins::app_manager
