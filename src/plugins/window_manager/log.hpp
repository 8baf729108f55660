#pragma once
#include <memory>

#include "quillon/support/log.hpp"

namespace quillon::plugins::window_manager {

// Log readers match on this target as it has always been spelled.
inline const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = quillon::log::target("quillon::plugins::window_manger");
  return instance;
}

}  // namespace quillon::plugins::window_manager
