// The packaged program started as "isp 7 FULLAUTO" without ISP_HEADLESS, its display variable
// naming a display whose server is not there: it runs on the console, as with no display at all,
// instead of being ended by the window system. With nothing linked as COM7 the run ends with exit
// code 2. The programs come from the folder named by ISP_TOOLS_DIR; without it the test is
// skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace isp {
namespace {

namespace fs = std::filesystem;

// Only ends a process that hangs; nothing measures time.
constexpr int kRunLimitMs = 60'000;
constexpr int kStepMs = 10;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `argv` to its end with the test's environment less `unset` plus `set`, its output in
// `out` and `err`; its exit code, 128 + the signal that ended it, or -1 when it hung (it is
// killed then).
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
               const std::vector<std::string>& set, const std::string& out,
               const std::string& err) {
  std::vector<std::string> environment = set;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& u : unset) drop = drop || name == u;
    for (const std::string& s : set) drop = drop || name == s.substr(0, s.find('='));
    if (!drop) environment.push_back(entry);
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  for (int waited = 0; waited < kRunLimitMs; waited += kStepMs) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

class UnattendedRunDisplay : public testing::Test {
 protected:
  void SetUp() override {
    const char* tools = std::getenv("ISP_TOOLS_DIR");
    if (tools == nullptr || *tools == '\0') GTEST_SKIP() << "ISP_TOOLS_DIR names no build folder";
    tools_ = tools;
    char pattern[] = "/tmp/isp_display.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    fs::create_directory(work_ + "/dev");
  }
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    if (work_.empty()) return;
    if (HasFailure()) {
      std::printf("the run's files are kept in %s\n", work_.c_str());
    } else {
      fs::remove_all(work_);
    }
  }

  // The updater with a firmware for device type 17 packed into it; its path.
  std::string Package() {
    const std::string image = work_ + "/image.bin";
    const std::string program = work_ + "/isp-packaged";
    EXPECT_EQ(
        RunProgram({tools_ + "/isp-pack", "image", "--profile", "1", "--type", "17", "--version",
                    "1.10", "--date", "2026-02-14", "--name", "Display test", "-o", image},
                   {}, {}, work_ + "/image.out", work_ + "/image.err"),
        0)
        << ReadText(work_ + "/image.err");
    EXPECT_EQ(RunProgram({tools_ + "/isp-pack", "build", tools_ + "/isp", program, image}, {}, {},
                         work_ + "/build.out", work_ + "/build.err"),
              0)
        << ReadText(work_ + "/build.err");
    return program;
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

  std::string tools_;
  std::string work_;
  std::vector<int> fds_;
};

TEST_F(UnattendedRunDisplay, ADisplayThatIsNotThereGivesTheConsole) {
  const std::string program = Package();
  struct Case {
    const char* name;
    std::vector<std::string> set;
  };
  const Case cases[] = {
      {"X over TCP, refused",
       {"DISPLAY=localhost:" + std::to_string(RefusingDisplayNumber()) + ".0"}},
      {"Wayland, a socket file no one listens on", {"WAYLAND_DISPLAY=" + DeadSocket()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> set = c.set;
    set.push_back("ISP_DEVICE_DIR=" + work_ + "/dev");  // nothing is linked as COM7 there
    const int code =
        RunProgram({program, "7", "FULLAUTO"}, {"ISP_HEADLESS", "DISPLAY", "WAYLAND_DISPLAY"}, set,
                   work_ + "/isp.out", work_ + "/isp.err");
    const std::string out = ReadText(work_ + "/isp.out");
    EXPECT_EQ(code, 2) << out << ReadText(work_ + "/isp.err");
    // The console's run names its firmware first; the window's does not.
    EXPECT_EQ(out.rfind("Firmware: ", 0), 0u) << out;
  }
}

}  // namespace
}  // namespace isp
