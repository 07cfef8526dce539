/*
 * Checks whether a display server accepts a stream connection, over a Unix socket (file path or
 * abstract name) or a TCP port, within a time limit. Both public functions build addresses and
 * pass them to `Connect`, which does a non-blocking connect and waits for it with `poll`.
 * `ConnectTcpPort` sets one deadline and splits it across every address the name resolves to. The
 * returned `DisplayConnection` owns the socket and closes it when destroyed or assigned over.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

#include "ui/display_probe.h"

namespace isp {
namespace {

using Steady = std::chrono::steady_clock;

// Milliseconds left before `deadline`, clamped to 0 once it has passed, so `poll` never gets a
// negative (infinite) timeout.
int MsLeft(Steady::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A non-blocking connect that has up to `limit_ms` to complete.
DisplayConnection Connect(int family, const sockaddr* address, socklen_t length, int limit_ms) {
  DisplayConnection none;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return none;
  // The connection owns `fd` from here on, so each early `return none` closes the socket.
  DisplayConnection connection(fd);
  int rc = ::connect(fd, address, length);
  if (rc == 0) return connection;
  // Refused, missing, or a full queue (EAGAIN); an interrupted connect goes on by itself.
  if (errno != EINPROGRESS && errno != EINTR) return none;

  // The limit counts from after the connect call; `Connect` is also called with whatever is left
  // of `ConnectTcpPort`'s shared deadline.
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(limit_ms);
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int left = MsLeft(deadline);
    if (left == 0) return none;
    rc = ::poll(&p, 1, left);
    if (rc > 0) break;
    // A return of 0 means the limit ran out with no answer; any error other than EINTR ends the
    // attempt, and EINTR waits again with the time still left.
    if (rc == 0 || errno != EINTR) return none;
  }
  int error = 0;
  socklen_t size = sizeof error;
  // Writability only means the connect finished; SO_ERROR says whether it succeeded or was
  // refused.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return none;
  return connection;
}

}  // namespace

DisplayConnection& DisplayConnection::operator=(DisplayConnection&& other) noexcept {
  if (this != &other) {
    // Closes the socket this object held before it takes over the other one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DisplayConnection::~DisplayConnection() {
  if (fd_ >= 0) ::close(fd_);
}

DisplayConnection ConnectUnixSocket(const std::string& path, bool abstract, int limit_ms) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  // A path name needs its terminating zero; an abstract name is measured by the length.
  if (path.empty() || path.size() + offset + (abstract ? 0 : 1) > sizeof address.sun_path) {
    return DisplayConnection();
  }
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // The address length counts only the used bytes of `sun_path`, so an abstract name has no
  // trailing zeros in it.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                  path.size() + (abstract ? 0 : 1));
  return Connect(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, limit_ms);
}

DisplayConnection ConnectTcpPort(const std::string& host, int port, int limit_ms) {
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(limit_ms);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
    return DisplayConnection();
  }
  DisplayConnection connection;
  // Stops at the first address that accepts, or when the list or the time runs out.
  for (const addrinfo* a = found; a != nullptr && !connection.open(); a = a->ai_next) {
    const int left = MsLeft(deadline);
    if (left == 0) break;
    connection = Connect(a->ai_family, a->ai_addr, a->ai_addrlen, left);
  }
  ::freeaddrinfo(found);
  return connection;
}

}  // namespace isp
