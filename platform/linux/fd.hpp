#pragma once
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace quillon::platform {

// Owns one file descriptor and closes it when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now so that a failing close (a late write error) is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }
  // Writes every byte: 0, or the error number of the write that failed.
  int write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace quillon::platform
