/*
 * Streams an HTTP response body into a file, refusing a non-2xx status or a response without a
 * content length. Progress is reported through a ProgressGate that is restarted when the head
 * arrives. The callbacks record their own DownloadError in failure, which is checked before the
 * streaming result, so their error replaces the client's text.
 */
#include "quillon/platform/download.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "quillon/support/progress.hpp"

namespace quillon::platform {

asio::awaitable<Result<void, DownloadError>> download_file(http::Request request, std::filesystem::path path,
                                                           std::function<void(std::uint64_t, std::uint64_t)> progress) {
  using Kind = DownloadError::Kind;
  // Reads errno when called, so it must come right after the failing file call.
  const auto file_error = [] { return DownloadError{Kind::File, 0, errno, {}}; };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) co_return fail(file_error());

  std::uint64_t total = 0;
  ProgressGate gate;
  std::optional<DownloadError> failure;  // set by the callbacks; wins over the client's text
  const auto on_head = [&](const http::Head& head) -> Status {
    if (head.status < 200 || head.status > 299) failure = DownloadError{Kind::Status, head.status, 0, {}};
    else if (!head.content_length) failure = DownloadError{Kind::NoContentLength, head.status, 0, {}};
    // The refusal text is never shown: failure is already set and is returned first.
    if (failure) return fail(std::string("download refused"));
    total = *head.content_length;
    gate = ProgressGate();  // the 200 ms count starts with the head
    return {};
  };
  const auto on_chunk = [&](std::span<const char> chunk) -> Status {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      failure = file_error();
      return fail(std::string("write failed"));
    }
    if (gate.add(chunk.size())) progress(gate.downloaded(), total);
    return {};
  };
  auto streamed = co_await http::stream(std::move(request), on_head, on_chunk);
  if (failure) co_return fail(std::move(*failure));
  if (!streamed) co_return fail(DownloadError{Kind::Transfer, 0, 0, std::move(streamed.error().message)});
  // Reports the final count when the gate has one left, so the last chunk is always seen.
  if (gate.final_due()) progress(gate.downloaded(), total);
  // release() hands the FILE to fclose once, and a failing fclose reports buffered writes that
  // never reached the file.
  if (std::fclose(file.release()) != 0) co_return fail(file_error());
  co_return Result<void, DownloadError>{};
}

}  // namespace quillon::platform
