#pragma once
// Linux only: the abstract-namespace Unix socket behind LocalStream, for the
// listeners of tests and for streams over socket pairs.
#include <string_view>

#include <asio/local/stream_protocol.hpp>

#include "quillon/platform/local_stream.hpp"

namespace quillon::platform::abstract_socket {

// The address of a local stream name: a leading NUL byte and the name
// (asio::system_error when the name is longer than 107 bytes).
asio::local::stream_protocol::endpoint endpoint(std::string_view name);
// A stream over a connected socket.
LocalStream adopt(asio::local::stream_protocol::socket socket);

}  // namespace quillon::platform::abstract_socket
