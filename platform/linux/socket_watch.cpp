/*
 * Wraps a socket number in an asio POSIX stream descriptor so that the HTTP code can wait on the
 * given executor until the socket is readable or writable. watch_socket creates the watch and
 * assigns the descriptor to it. On destruction the watch releases the descriptor rather than
 * closing it, so the socket stays with its owner.
 */
#include "quillon/platform/socket_watch.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <utility>

namespace quillon::platform {
namespace {

class DescriptorWatch final : public http::SocketWatch {
 public:
  explicit DescriptorWatch(const asio::any_io_executor& executor) : descriptor_(executor) {}
  // The descriptor would close the socket when it dies.
  ~DescriptorWatch() override { release(); }

  // Returns asio's error code instead of throwing, and watch_socket turns any non-empty code into
  // a failed result.
  std::error_code assign(int fd) {
    std::error_code error;
    descriptor_.assign(fd, error);
    return error;
  }
  void async_wait(Ready ready, std::function<void(std::error_code)> done) override {
    using Descriptor = asio::posix::stream_descriptor;
    // Only readiness is awaited, and no bytes are read or written here.
    descriptor_.async_wait(ready == Ready::Read ? Descriptor::wait_read : Descriptor::wait_write, std::move(done));
  }
  void release() override {
    if (descriptor_.is_open()) (void)descriptor_.release();
  }

 private:
  asio::posix::stream_descriptor descriptor_;
};

}  // namespace

Result<std::unique_ptr<http::SocketWatch>, std::error_code> watch_socket(const asio::any_io_executor& executor,
                                                                         std::uintptr_t socket) {
  auto watch = std::make_unique<DescriptorWatch>(executor);
  if (const std::error_code error = watch->assign(static_cast<int>(socket))) return fail(error);
  return std::unique_ptr<http::SocketWatch>(std::move(watch));
}

}  // namespace quillon::platform
