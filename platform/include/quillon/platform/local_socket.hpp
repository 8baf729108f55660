#pragma once
// Local stream sockets named like Windows pipes: an abstract-namespace Unix
// socket here.
#include <string>

#include <asio/local/stream_protocol.hpp>

#include "quillon/support/result.hpp"

namespace quillon::platform {

// The endpoint of a namespaced local socket name (asio::system_error when the
// name is longer than 107 bytes).
asio::local::stream_protocol::endpoint local_endpoint(const std::string& name);
// True when the connected peer runs as our own user (SO_PEERCRED).
Result<bool> peer_is_same_user(asio::local::stream_protocol::socket& socket);

}  // namespace quillon::platform
