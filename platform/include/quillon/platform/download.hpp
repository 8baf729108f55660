#pragma once
// Downloads into a file: the file I/O beside the HTTP client's stream.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "quillon/support/http.hpp"
#include "quillon/support/result.hpp"

namespace quillon::platform {

// What ended a download before its body was whole.
struct DownloadError {
  enum class Kind { Status, NoContentLength, File, Transfer };
  Kind kind;
  long status = 0;       // Status: the response's status
  int error_number = 0;  // File: errno of creating, writing or closing the file
  std::string message;   // Transfer: the client's text
};

// GET into a new file at `path`: the response must have a 2xx status and a
// Content-Length; each piece of the body is written as it arrives, then
// `progress` hears (bytes so far, Content-Length) by the ProgressGate rule.
asio::awaitable<Result<void, DownloadError>> download_file(http::Request request, std::filesystem::path path,
                                                           std::function<void(std::uint64_t, std::uint64_t)> progress);

}  // namespace quillon::platform
