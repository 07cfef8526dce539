#include "ui/display_probe.h"

namespace isp {

// The Windows program has no X or Wayland window: no such display is ever there for it, and no
// connection is ever open.
DisplayConnection& DisplayConnection::operator=(DisplayConnection&& other) noexcept {
  fd_ = other.fd_;
  other.fd_ = -1;
  return *this;
}

DisplayConnection::~DisplayConnection() = default;

DisplayConnection ConnectUnixSocket(const std::string& /*path*/, bool /*abstract*/,
                                    int /*limit_ms*/) {
  return DisplayConnection();
}

DisplayConnection ConnectTcpPort(const std::string& /*host*/, int /*port*/, int /*limit_ms*/) {
  return DisplayConnection();
}

}  // namespace isp
