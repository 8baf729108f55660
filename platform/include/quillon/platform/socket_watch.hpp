#pragma once
#include <cstdint>
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>

#include "quillon/support/http.hpp"
#include "quillon/support/result.hpp"

namespace quillon::platform {

// The system's http::SocketWatcher: the socket joins the reactor of the
// executor's event loop.
Result<std::unique_ptr<http::SocketWatch>, std::error_code> watch_socket(const asio::any_io_executor& executor,
                                                                         std::uintptr_t socket);

}  // namespace quillon::platform
