/*
 * Sends one JSON request to a container over a local socket and returns its JSON reply.
 * send_container_request encodes the request, connects to the socket named from the app name,
 * checks that the peer runs as the same user, and sets a deadline on the stream. It then hands the
 * stream to exchange_frames, which writes one length-prefixed frame and reads one back through a
 * BufferedReader. Every failure along the way is logged and turned into a local error reply, and
 * the logged copy of a sign-in request has its token masked.
 */
#include "plugins/container_client/ipc_client.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "quillon/framework/gcc12_coroutines.hpp"
#include "quillon/platform/local_stream.hpp"
#include "quillon/support/codec.hpp"
#include "quillon/platform/files.hpp"
#include "quillon/support/log.hpp"

namespace quillon::plugins::container_client {
namespace {

// The logger is created on first use and shared by every later call.
const auto& ipc_client_logger() {
  static const auto instance = log::target("quillon::plugins::container_client::ipc_client");
  return instance;
}

// Codes used: 5030 when the request cannot be encoded, 5000 when the socket cannot be reached or
// its peer is another user, 5010 when the exchange or the parsing fails, and 5020 on timeout. Each
// reply has an empty payload.
json::Value invalid_request_reply() { return ipc_error_reply({5030, "无效的请求参数"}, ""); }
json::Value not_started_reply() { return ipc_error_reply({5000, "容器尚未启动"}, ""); }
json::Value connect_failed_reply() { return ipc_error_reply({5010, "连接容器失败"}, ""); }
json::Value timeout_reply() { return ipc_error_reply({5020, "请求容器超时"}, ""); }

// The request as the log may show it: a sign-in token never reaches the log.
std::string loggable_request(std::string_view type, const std::optional<json::Value>& value,
                             const std::string& request) {
  // Another type, a missing value, a non-object value or one without "token" is logged unchanged.
  // Otherwise the token becomes "***" and the request is encoded again; if that encoding fails,
  // the log gets an empty string.
  if (type != "auth_by_token" || !value || !value->is_object() || !value->contains("token")) return request;
  json::Value masked = *value;
  masked["token"] = "***";
  auto text = encode_ipc_request(type, masked);
  return text ? *text : std::string();
}

// Reads through a buffer of 8 KiB; reads larger than the buffer bypass it.
class BufferedReader {
 public:
  explicit BufferedReader(platform::LocalStream& stream) : stream_(stream) {}

  // Loops until n bytes are copied, and only a read error ends it early by returning that error.
  // With an empty buffer, a request for 4 bytes reads up to 8192 bytes into the buffer and copies
  // 4, so the reply body that follows is first taken from the rest. A request of 8192 bytes or
  // more with an empty buffer reads straight into `out`.
  asio::awaitable<std::error_code> read_exact(char* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        if (n >= buffer_.size()) {
          const auto got = co_await stream_.read_some({out, n});
          if (!got) co_return got.error();
          out += *got;
          n -= *got;
          continue;
        }
        const auto got = co_await stream_.read_some(buffer_);
        if (!got) co_return got.error();
        len_ = *got;
        pos_ = 0;
      }
      const std::size_t take = std::min(n, len_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    co_return std::error_code();
  }

 private:
  platform::LocalStream& stream_;
  std::array<char, 8192> buffer_{};
  // pos_ is the next unread byte and len_ is the count filled by the last read; pos_ == len_ means
  // the buffer is spent.
  std::size_t pos_ = 0, len_ = 0;
};

// An I/O error as the shell shows them: the system's text and its number.
std::string io_text(const std::error_code& ec) {
  // Errors of any other category fall back to their own message().
  return ec.category() == std::system_category() ? platform::files::os_error_text(ec.value()) : ec.message();
}

}  // namespace

std::string ExchangeFailure::text() const {
  std::string out = message;
  if (!causes.empty()) {
    out += "\n\nCaused by:";
    for (const auto& cause : causes) out += "\n    " + cause;
  }
  return out;
}

std::string container_socket_name(std::string_view app_name) {
  // Only the first five hex digits of the digest are kept, so the name depends on the app name
  // alone; it is logged on each call.
  std::string name = "__container_" + codec::md5_hex(app_name).substr(0, 5) + ".named_pipe";
  QLOG_INFO(ipc_client_logger(), "Socket file path: {}, app name: {}", name, app_name);
  return name;
}

// A dump failure is caught and returned as its text, and send_container_request answers that with
// the 5030 reply.
Result<std::string> encode_ipc_request(std::string_view type, const std::optional<json::Value>& value) {
  std::string text;
  text.reserve(128);
  try {
    text += "{\"type\":";
    text += json::Value(type).dump();
    text += ",\"value\":";
    text += value ? value->dump() : "{}";
    text += '}';
  } catch (const json::Value::exception& e) {
    return fail(std::string(e.what()));
  }
  return text;
}

json::Value ipc_error_reply(const RespError& error, std::string payload) {
  return {{"error", {{"code", error.code}, {"desc", error.desc}}}, {"payload", std::move(payload)}};
}

// GCC 12: see gcc12_coroutines.hpp (a false warning on asio's frame).
QUILLON_GCC12_FRAME_BEGIN
asio::awaitable<Result<std::string, ExchangeFailure>> exchange_frames(platform::LocalStream& stream,
                                                                      std::string_view request,
                                                                      std::string_view logged_request) {
  using Failure = ExchangeFailure;
  QLOG_DEBUG(ipc_client_logger(), "Send msg: {}", logged_request);
  // The prefix counts its own 4 bytes, so the request may be at most 0xFFFFFFFF - 4 bytes for the
  // total to fit in 32 bits.
  if (request.size() > 0xFFFFFFFFu - 4) co_return fail(Failure{"Request too large to frame", {}});

  std::string frame(request.size() + 4, '\0');
  const auto length = static_cast<std::uint32_t>(request.size() + 4);
  // Big-endian: a 10-byte request gives a length of 14, written as the bytes 00 00 00 0E.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(length >> (24 - 8 * i));
  std::memcpy(frame.data() + 4, request.data(), request.size());
  auto ec = co_await stream.write_all(frame);
  if (ec) co_return fail(Failure{"Failed to write the request", {io_text(ec)}});

  BufferedReader reader(stream);
  std::array<unsigned char, 4> field{};
  ec = co_await reader.read_exact(reinterpret_cast<char*>(field.data()), field.size());
  if (ec) co_return fail(Failure{"Failed to read the reply's length field", {io_text(ec)}});
  // The field counts its own 4 bytes, so 4 means an empty body and any smaller value is rejected.
  const std::uint32_t reply_length = (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) |
                                     (std::uint32_t{field[2]} << 8) | std::uint32_t{field[3]};
  if (reply_length < 4) {
    co_return fail(Failure{"Invalid reply length field " + std::to_string(reply_length) + ": less than 4", {}});
  }
  // The limit is checked before the body string is allocated, so a huge length field costs no
  // memory.
  if (reply_length - 4 > kMaxReplyLength) {
    co_return fail(Failure{"Reply of " + std::to_string(reply_length - 4) + " bytes refused: more than " +
                               std::to_string(kMaxReplyLength),
                           {}});
  }
  std::string reply(reply_length - 4, '\0');
  ec = co_await reader.read_exact(reply.data(), reply.size());
  if (ec) co_return fail(Failure{"Failed to read the reply", {io_text(ec)}});
  std::string utf8_error;
  // The UTF-8 checker's text is kept as the failure's cause.
  if (!codec::valid_utf8(reply, &utf8_error)) co_return fail(Failure{"The reply is not UTF-8", {utf8_error}});

  QLOG_DEBUG(ipc_client_logger(), "Server answered: {}", reply);
  stream.close();
  co_return reply;
}
QUILLON_GCC12_FRAME_END

asio::awaitable<json::Value> send_container_request(std::string app_name, std::string type,
                                                    std::optional<json::Value> value, RequestLimits limits) {
  const auto request = encode_ipc_request(type, value);
  if (!request) co_return invalid_request_reply();
  const std::string name = container_socket_name(app_name);

  // A failed connect here and a peer of another user below both give the 5000 reply.
  auto stream = co_await platform::LocalStream::connect(name, limits.connect);
  if (!stream) {
    QLOG_ERROR(ipc_client_logger(), "Failed to connect ipc server: {}", io_text(stream.error()));
    co_return not_started_reply();
  }
  // The container receives sign-in tokens: only a peer of our own user may.
  const auto same_user = stream->peer_is_same_user();
  if (!same_user || !*same_user) {
    QLOG_ERROR(ipc_client_logger(), "Failed to connect ipc server: {}",
               same_user ? std::string("the peer runs as another user") : same_user.error());
    stream->close();
    co_return not_started_reply();
  }

  // One deadline covers the write and the read together. Afterwards, timed_out() separates a
  // failure caused by the deadline (5020) from any other failure (5010).
  stream->close_at(std::chrono::steady_clock::now() + limits.exchange);
  const auto reply = co_await exchange_frames(*stream, *request, loggable_request(type, value, *request));
  const bool timed_out = stream->timed_out();
  // The stream is closed here whether or not the exchange succeeded.
  stream->close();
  if (!reply && timed_out) {
    QLOG_ERROR(ipc_client_logger(), "Timeout to send request: {}", std::make_error_code(std::errc::timed_out).message());
    co_return timeout_reply();
  }
  if (!reply) {
    QLOG_ERROR(ipc_client_logger(), "Failed to send request: error: {}", reply.error().text());
    co_return connect_failed_reply();
  }
  // A parsed reply is returned as it stands; an unparsable one also gives the 5010 reply.
  auto parsed = json::parse(*reply);
  if (!parsed) {
    QLOG_ERROR(ipc_client_logger(), "Failed to parse response: error: {}", parsed.error());
    co_return connect_failed_reply();
  }
  co_return std::move(parsed).value();
}

}  // namespace quillon::plugins::container_client
