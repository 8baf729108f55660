#pragma once
// One shell per data folder. The first start owns the folder for as long as it
// runs: it holds a lock on "instance.lock" there, which the system lets go when
// the process ends however it ends, and listens on the socket
// "instance.socket" beside it. A later start asks the owner through that
// socket to show its windows and writes nothing. Only a process of the same
// user is heard, and the one request it can make carries no data.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>

#include "quillon/support/result.hpp"

namespace quillon::platform {

// A later start on the owned folder, as its connection arrived.
class LaterStart {
 public:
  struct Impl;
  explicit LaterStart(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // True when the peer runs as our own user and asked, within `limit`, for
  // the windows and nothing else. Anything else is closed unanswered.
  asio::awaitable<bool> asks_to_show(std::chrono::steady_clock::duration limit);
  // Tells the start that its windows were shown: it ends with success. A
  // request dropped unanswered makes the start try again, so that it owns
  // the folder once this process has ended.
  asio::awaitable<void> confirm();

 private:
  std::shared_ptr<Impl> impl_;
};

class DataFolderOwner {
 public:
  struct Impl;
  explicit DataFolderOwner(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // The next later start, on the calling coroutine's executor. Errors are the
  // system's; an aborted wait ends with asio::error::operation_aborted.
  asio::awaitable<Result<LaterStart, std::error_code>> next_start() const;

 private:
  std::shared_ptr<Impl> impl_;
};

struct DataFolderError {
  enum class Kind {
    Unusable,  // the folder cannot be made or opened, or its lock or socket cannot be made
    NoAnswer,  // another process owns it but did not answer within the limit
  };
  Kind kind;
  std::string text;
};

// Owns `dir` (made with its missing parents) for as long as the returned
// owner or one of its copies lives, or, when another process owns it, asks
// that one to show its windows and returns none once it has. A start that
// meets an owner which is just starting or ending waits for it, up to `limit`.
Result<std::optional<DataFolderOwner>, DataFolderError> own_data_folder(const std::filesystem::path& dir,
                                                                        std::chrono::steady_clock::duration limit);

}  // namespace quillon::platform
