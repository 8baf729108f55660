/*
 * Entry point that adds the container client plugin to a builder.
 */
#pragma once
#include "quillon/framework/app.hpp"

namespace quillon::plugins::container_client {

void register_container_client_plugin(framework::Builder& builder);

}  // namespace quillon::plugins::container_client
