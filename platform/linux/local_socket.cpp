#include "quillon/platform/local_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "quillon/support/files.hpp"

namespace quillon::platform {

asio::local::stream_protocol::endpoint local_endpoint(const std::string& name) {
  // A leading NUL byte puts the name in the abstract namespace: no file on
  // disk, gone when the listener closes.
  std::string address(1, '\0');
  address += name;
  return asio::local::stream_protocol::endpoint(address);
}

Result<bool> peer_is_same_user(asio::local::stream_protocol::socket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return fail(files::os_error_text(errno));
  }
  return credentials.uid == ::geteuid();
}

}  // namespace quillon::platform
