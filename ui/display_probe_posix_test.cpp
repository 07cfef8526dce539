// Whether the program opens its window, against real sockets in a folder of the test's own:
// a display counts only when its server accepts a connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ui/display_probe.h"
#include "ui/startup.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

// A short limit: a server that does not answer is seen within it.
constexpr int kLimitMs = 200;

// Sockets that stay open for the test's length.
class Sockets {
 public:
  ~Sockets() {
    for (int fd : fds_) ::close(fd);
  }

  // A Unix socket bound to `path` (or the abstract name `path`); listening or not. A bound
  // socket that is closed again leaves its file behind with no one listening (`dead`).
  // Returns the socket, or -1 when it is dead.
  int Unix(const std::string& path, bool abstract, bool listening, bool dead = false) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    EXPECT_LT(path.size() + offset, sizeof a.sun_path);
    std::memcpy(a.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), length), 0) << std::strerror(errno);
    if (listening) {
      EXPECT_EQ(::listen(fd, 16), 0);
    }
    if (dead) {
      ::close(fd);
      return -1;
    }
    fds_.push_back(fd);
    return fd;
  }

  // A TCP socket on 127.0.0.1 at a port of the system's choice; its port.
  //   refusing: bound, not listening (a connection is refused);
  //   listening: accepts connections;
  //   full: listening with its queue filled by a connection no one takes, so that a further
  //         connection attempt is left unanswered.
  enum class Tcp { kRefusing, kListening, kFull };
  int Loopback(Tcp kind) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    // A queue of one: the filler connection fills it.
    if (kind != Tcp::kRefusing) {
      EXPECT_EQ(::listen(fd, kind == Tcp::kFull ? 0 : 16), 0);
    }
    if (kind == Tcp::kFull) {
      const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
      fds_.push_back(filler);
      EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    return ntohs(a.sin_port);
  }

 private:
  std::vector<int> fds_;
};

class DisplayProbe : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("isp-displays-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "x11");
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
  Sockets sockets_;
};

TEST_F(DisplayProbe, UnixSocketAnswersOnlyWhenSomeoneListens) {
  sockets_.Unix(Path("listening"), false, true);
  sockets_.Unix(Path("bound"), false, false);
  sockets_.Unix(Path("dead"), false, true, /*dead=*/true);
  std::ofstream(Path("plain")).put(' ');
  sockets_.Unix(Path("abstract"), true, true);
  EXPECT_TRUE(ConnectUnixSocket(Path("listening"), false, kLimitMs).open());
  EXPECT_FALSE(ConnectUnixSocket(Path("bound"), false, kLimitMs).open());
  EXPECT_FALSE(ConnectUnixSocket(Path("dead"), false, kLimitMs).open());
  EXPECT_FALSE(ConnectUnixSocket(Path("plain"), false, kLimitMs).open());
  EXPECT_FALSE(ConnectUnixSocket(Path("missing"), false, kLimitMs).open());
  EXPECT_TRUE(ConnectUnixSocket(Path("abstract"), true, kLimitMs).open());
  EXPECT_FALSE(ConnectUnixSocket(Path("abstract"), false, kLimitMs).open());  // no such file
  EXPECT_FALSE(ConnectUnixSocket(Path("listening"), true, kLimitMs).open());  // no such name
  EXPECT_FALSE(
      ConnectUnixSocket(std::string(200, 'x'), false, kLimitMs).open());  // too long a path
}

TEST_F(DisplayProbe, TcpPortAnswersOnlyWhenItAccepts) {
  const int listening = sockets_.Loopback(Sockets::Tcp::kListening);
  const int refusing = sockets_.Loopback(Sockets::Tcp::kRefusing);
  const int full = sockets_.Loopback(Sockets::Tcp::kFull);
  EXPECT_TRUE(ConnectTcpPort("127.0.0.1", listening, kLimitMs).open());
  // Every address of the name is tried: the listener is on IPv4 only.
  EXPECT_TRUE(ConnectTcpPort("localhost", listening, kLimitMs).open());
  EXPECT_FALSE(ConnectTcpPort("127.0.0.1", refusing, kLimitMs).open());
  EXPECT_FALSE(ConnectTcpPort("127.0.0.1", full, kLimitMs).open());  // no answer within the limit
  EXPECT_FALSE(ConnectTcpPort("no host name", listening, kLimitMs).open());
}

TEST_F(DisplayProbe, WindowNeedsADisplayThatAnswersAndNoHeadlessSwitch) {
  // X display 0 listens at its socket file, 1 has a socket file no one listens on, 2 has a plain
  // file, 3 listens at its abstract name only; the Wayland display "wayland-1" listens,
  // "wayland-2" is a socket file no one listens on.
  const std::string x11 = Path("x11");
  sockets_.Unix(x11 + "/X0", false, true);
  sockets_.Unix(x11 + "/X1", false, true, /*dead=*/true);
  std::ofstream(x11 + "/X2").put(' ');
  sockets_.Unix(x11 + "/X3", true, true);
  sockets_.Unix(Path("wayland-1"), false, true);
  sockets_.Unix(Path("wayland-2"), false, true, /*dead=*/true);
  const std::string runtime = folder_.string();
  const std::string absolute_wayland = Path("wayland-1");
  const std::string absolute_dead = Path("wayland-2");
  // X over TCP: display n is port n here (the base is 0).
  const std::string tcp_there =
      "127.0.0.1:" + std::to_string(sockets_.Loopback(Sockets::Tcp::kListening));
  const std::string localhost_there =
      "localhost:" + std::to_string(sockets_.Loopback(Sockets::Tcp::kListening)) + ".0";
  const std::string tcp_refused =
      "127.0.0.1:" + std::to_string(sockets_.Loopback(Sockets::Tcp::kRefusing));
  const std::string tcp_silent =
      "127.0.0.1:" + std::to_string(sockets_.Loopback(Sockets::Tcp::kFull));
  struct Case {
    const char* display;
    const char* wayland;
    const char* runtime_dir;
    const char* headless;
    bool window;
  };
  const Case cases[] = {
      {":0", nullptr, nullptr, nullptr, true},
      {":0.0", nullptr, nullptr, nullptr, true},
      {"unix:0", nullptr, nullptr, nullptr, true},
      {":1", nullptr, nullptr, nullptr, false},  // a stale socket file: refused
      {":2", nullptr, nullptr, nullptr, false},  // not a socket
      {":3", nullptr, nullptr, nullptr, true},   // the abstract socket
      {":7", nullptr, nullptr, nullptr, false},  // no such display: the console
      {":x", nullptr, nullptr, nullptr, false},
      {"0", nullptr, nullptr, nullptr, false},
      {tcp_there.c_str(), nullptr, nullptr, nullptr, true},
      {localhost_there.c_str(), nullptr, nullptr, nullptr, true},
      {tcp_refused.c_str(), nullptr, nullptr, nullptr, false},
      {tcp_silent.c_str(), nullptr, nullptr, nullptr, false},
      {nullptr, "wayland-1", runtime.c_str(), nullptr, true},
      {nullptr, "wayland-1", nullptr, nullptr, false},  // nowhere to look for it
      {nullptr, "wayland-2", runtime.c_str(), nullptr, false},
      {nullptr, "wayland-3", runtime.c_str(), nullptr, false},
      {nullptr, absolute_wayland.c_str(), nullptr, nullptr, true},
      {nullptr, absolute_dead.c_str(), nullptr, nullptr, false},
      {":7", "wayland-1", runtime.c_str(), nullptr, true},
      {tcp_refused.c_str(), "wayland-1", runtime.c_str(), nullptr, true},
      {":1", "wayland-2", runtime.c_str(), nullptr, false},
      {nullptr, nullptr, nullptr, nullptr, false},
      {"", "", runtime.c_str(), nullptr, false},
      {":0", nullptr, nullptr, "1", false},
      {":0", nullptr, nullptr, "0", true},
      {nullptr, "wayland-1", runtime.c_str(), "1", false},
  };
  for (const Case& c : cases) {
    DisplayEnvironment env;
    env.display = c.display;
    env.wayland_display = c.wayland;
    env.runtime_dir = c.runtime_dir;
    env.headless = c.headless;
    env.x11_socket_dir = x11;
    env.x11_tcp_base = 0;
    env.connect_limit_ms = kLimitMs;
    EXPECT_EQ(WindowWanted(env), c.window)
        << (c.display ? c.display : "null") << " " << (c.wayland ? c.wayland : "null") << " "
        << (c.runtime_dir ? "runtime" : "null") << " " << (c.headless ? c.headless : "null");
  }
}

// The check's connection stays open for the caller to hold until the window has connected: an X
// server that resets when its last client leaves must not see the check leave first.
TEST_F(DisplayProbe, TheConnectionThatFoundTheDisplayIsHeld) {
  const int server = sockets_.Unix(Path("x11") + "/X0", false, true);
  DisplayEnvironment env;
  env.display = ":0";
  env.x11_socket_dir = Path("x11");
  env.connect_limit_ms = kLimitMs;
  auto hold = std::make_unique<DisplayConnection>();
  ASSERT_TRUE(WindowWanted(env, hold.get()));
  EXPECT_TRUE(hold->open());
  const int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  char byte;
  EXPECT_EQ(::recv(accepted, &byte, 1, MSG_DONTWAIT), -1);  // open, nothing sent
  EXPECT_EQ(errno, EAGAIN);
  hold.reset();
  EXPECT_EQ(::recv(accepted, &byte, 1, 0), 0);  // closed by the holder
  ::close(accepted);

  env.display = ":1";  // no such display: nothing to hold
  DisplayConnection none;
  EXPECT_FALSE(WindowWanted(env, &none));
  EXPECT_FALSE(none.open());
}

}  // namespace
}  // namespace isp
