// The packaged program started as "isp 7 FULLAUTO" without ISP_HEADLESS, its display variable
// naming a display whose server is not there: it runs on the console, as with no display at all,
// instead of being ended by the window system. With nothing linked as COM7 the run ends with exit
// code 2. The programs come from the folder named by ISP_TOOLS_DIR; without it the test is
// skipped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/e2e/testing/e2e_rig.h"

namespace isp {
namespace {

class UnattendedRunDisplay : public e2e::RunRig {
 protected:
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    RunRig::TearDown();
  }

  // The number of an X display on localhost whose TCP port (6000 + n) refuses: a port the test
  // holds bound, with no one listening on it.
  int RefusingDisplayNumber() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      fds_.push_back(fd);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof a;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
      if (ntohs(a.sin_port) > 6000) return ntohs(a.sin_port) - 6000;
    }
    ADD_FAILURE() << "no port above 6000 to hold";
    return 0;
  }

  // A Unix socket file that no one listens on; its path.
  std::string DeadSocket() {
    const std::string path = work_ + "/wayland-0";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::close(fd);
    return path;
  }

  std::vector<int> fds_;
};

TEST_F(UnattendedRunDisplay, ADisplayThatIsNotThereGivesTheConsole) {
  const std::string program = Package(Image(17, "1.10", 11));
  struct Case {
    const char* name;
    std::string set;
  };
  const Case cases[] = {
      {"X over TCP, refused",
       "DISPLAY=localhost:" + std::to_string(RefusingDisplayNumber()) + ".0"},
      {"Wayland, a socket file no one listens on", "WAYLAND_DISPLAY=" + DeadSocket()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is linked as COM7 in the rig's device folder.
    const e2e::IspRun run = RunIspWith(program, "isp", {"7", "FULLAUTO"},
                                       {"ISP_HEADLESS=", "DISPLAY=", "WAYLAND_DISPLAY=", c.set});
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    // The console's run names its firmware first; the window's does not.
    EXPECT_EQ(run.out.rfind("Firmware: ", 0), 0u) << run.out;
  }
}

}  // namespace
}  // namespace isp
