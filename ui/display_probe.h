// Whether a display server answers where a display variable says it is. The window system ends
// the whole process when it cannot connect to its display, so the program asks first and runs on
// the console when no one answers.
#pragma once

#include <string>

namespace isp {

// An open connection to a display's server, or none; closed when destroyed. It carries no
// protocol: it only shows that the server accepted it.
class DisplayConnection {
 public:
  DisplayConnection() = default;
  explicit DisplayConnection(int fd) : fd_(fd) {}
  DisplayConnection(DisplayConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DisplayConnection& operator=(DisplayConnection&& other) noexcept;
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  ~DisplayConnection();

  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Connects to the Unix stream socket at `path` (with `abstract`, the name `path` in Linux's
// abstract socket namespace); open when the connection was accepted within `limit_ms`. A
// missing socket, a socket no one listens on and a full queue all give none.
DisplayConnection ConnectUnixSocket(const std::string& path, bool abstract, int limit_ms);

// The same for a TCP port of `host` (a name or an address), trying each of its addresses until
// one accepts; the `limit_ms` is shared by all of them.
DisplayConnection ConnectTcpPort(const std::string& host, int port, int limit_ms);

}  // namespace isp
