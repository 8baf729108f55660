#pragma once
// One request and one reply over a container's local socket, each a frame of
// a big-endian 32-bit length (payload + 4) and UTF-8 JSON. Failures become
// local error replies, so a request never fails towards the page.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "quillon/platform/local_stream.hpp"
#include "quillon/support/json.hpp"
#include "quillon/support/result.hpp"

namespace quillon::plugins::container_client {

struct RespError {
  std::uint32_t code;
  std::string desc;
};

// Replies larger than this are refused before anything is allocated.
inline constexpr std::uint32_t kMaxReplyLength = 64u * 1024 * 1024;

// "__container_" + the first five hex digits of the name's MD5 + ".named_pipe".
std::string container_socket_name(std::string_view app_name);
// {"type":...,"value":...} compact; `value` defaults to an empty object.
Result<std::string> encode_ipc_request(std::string_view type, const std::optional<json::Value>& value);
// {"error":{"code":..,"desc":..},"payload":..}
json::Value ipc_error_reply(const RespError& error, std::string payload);

// A failed exchange: its message and the chain of causes.
struct ExchangeFailure {
  std::string message;
  std::vector<std::string> causes;
  // The message, then "\n\nCaused by:" and one indented cause per line.
  std::string text() const;
};

// Sends one frame and reads one. `logged_request` is the request as it may
// appear in the log.
asio::awaitable<Result<std::string, ExchangeFailure>> exchange_frames(platform::LocalStream& stream,
                                                                      std::string_view request,
                                                                      std::string_view logged_request);

struct RequestLimits {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(30);
  std::chrono::steady_clock::duration exchange = std::chrono::seconds(30);
};

// The container's reply value, or a local error reply.
asio::awaitable<json::Value> send_container_request(std::string app_name, std::string type,
                                                    std::optional<json::Value> value, RequestLimits limits = {});

}  // namespace quillon::plugins::container_client
