// A container's reply as it arrives on the local socket: the frame decoder
// reads it after sending a request, and the reply parser reads its JSON.
#include <algorithm>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>

#include "common.hpp"
#include "plugins/container_client/ipc_client.hpp"
#include "quillon/platform/linux/abstract_socket.hpp"

using namespace quillon;
using asio::local::stream_protocol;
namespace cc = quillon::plugins::container_client;

namespace {

constexpr std::string_view kRequest = R"({"type":"get_tasks_detail","value":{}})";
// Whatever the socket buffer holds at once: the peer writes before the read.
constexpr std::size_t kMaxInput = 64 * 1024;

std::uint32_t length_field(std::string_view bytes) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[i]);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, std::min(size, kMaxInput));
  asio::io_context io;
  stream_protocol::socket ours(io), peer(io);
  asio::local::connect_pair(ours, peer);
  asio::write(peer, asio::buffer(input.data(), input.size()));
  peer.shutdown(stream_protocol::socket::shutdown_send);

  auto stream = platform::abstract_socket::adopt(std::move(ours));
  std::optional<Result<std::string, cc::ExchangeFailure>> reply;
  auto exchange = [&]() -> asio::awaitable<void> {
    reply.emplace(co_await cc::exchange_frames(stream, kRequest, kRequest));
  };
  asio::co_spawn(io, exchange, [](std::exception_ptr e) { FUZZ_CHECK(!e); });
  io.run();
  FUZZ_CHECK(reply.has_value());
  if (!*reply) {
    (void)reply->error().text();  // the log line of a failed exchange
    return 0;
  }
  // A reply is exactly the frame's payload.
  FUZZ_CHECK(input.size() >= 4);
  const std::uint32_t length = length_field(input);
  FUZZ_CHECK(length >= 4 && input.size() - 4 >= length - 4);
  FUZZ_CHECK(**reply == input.substr(4, length - 4));
  if (const auto parsed = json::parse(**reply)) (void)parsed->dump();  // what the page receives
  return 0;
}
