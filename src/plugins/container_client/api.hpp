#pragma once
#include "quillon/framework/app.hpp"

namespace quillon::plugins::container_client {

// True when a plugin registered earlier under the same name was replaced.
bool register_container_client_plugin(framework::Builder& builder);

}  // namespace quillon::plugins::container_client
