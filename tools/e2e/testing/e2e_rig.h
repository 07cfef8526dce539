// The rig of the end-to-end tests: the real programs of a build folder (ISP_TOOLS_DIR) run as a
// production line runs them: isp-pack builds packages from its images, isp-sim plays a device on
// a pseudo-terminal linked as COM7 in a fresh device folder, and the packaged isp runs against
// it with ISP_DEVICE_DIR naming that folder. Without ISP_TOOLS_DIR the tests are skipped.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace isp::e2e {

namespace fs = std::filesystem;

// Limits that only end a process that hangs; no case measures time.
constexpr int kRunLimitMs = 180'000;
constexpr int kStartLimitMs = 10'000;
constexpr int kStopLimitMs = 10'000;
constexpr int kStepMs = 10;

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One child process, its standard output and error going to files. Killed if the test leaves it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // `env` entries NAME=VALUE replace or add to the test's own environment (NAME= alone removes
  // NAME); standard output and error go to the two files.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& out_path, const std::string& err_path) {
    return StartForked(argv, env, -1, out_path, err_path);
  }

  // Like Start, by fork and exec, with the control a few cases need: standard output into
  // `out_fd` (a pipe, a pseudo-terminal) instead of a file when it is not -1, and the program run
  // as user and group `uid` when it is not -1 (a root test drops its privileges so).
  bool StartForked(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int out_fd, const std::string& out_path, const std::string& err_path,
                   int uid = -1) {
    std::vector<std::string> environment = Environment(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ > 0) return true;
    // The child: only what is safe between fork and exec.
    const int in = open("/dev/null", O_RDONLY);
    const int out =
        out_fd >= 0 ? out_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (uid >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) {
      _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended; -1 when a signal ended it, or when it was still
  // running after `limit_ms` (it is killed then).
  int Wait(int limit_ms) {
    for (int waited = 0; pid_ > 0; waited += kStepMs) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (waited >= limit_ms) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    return -1;
  }

  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

 private:
  // The test's own environment with `env` (NAME=VALUE; NAME= alone removes NAME) laid over it.
  static std::vector<std::string> Environment(const std::vector<std::string>& env) {
    std::vector<std::string> environment;
    for (const std::string& mine : env) {
      if (mine.back() != '=') environment.push_back(mine);
    }
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : env) {
        replaced = replaced || entry.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
      }
      if (!replaced) environment.push_back(entry);
    }
    return environment;
  }

  pid_t pid_ = -1;
};

// What a run of isp left: its exit code and its standard output.
struct IspRun {
  int exit_code = -1;
  std::string out;
  std::string err;

  // The status mark printed after `label` on the first line that starts with it ("" when the
  // line carries none), or "(no such line)".
  std::string Mark(const std::string& label) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, label.size(), label) != 0) continue;
      if (line.size() > label.size() && line[label.size()] != ' ') continue;
      const size_t first = line.find_first_not_of(' ', label.size());
      return first == std::string::npos ? std::string() : line.substr(first);
    }
    return "(no such line)";
  }
  int Count(const std::string& label) const {
    int n = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      n += line.compare(0, label.size(), label) == 0 ? 1 : 0;
    }
    return n;
  }
  // The mark of the last status line (the closing line "exit code N: ..." comes after it).
  std::string LastMark() const {
    std::string status = out;
    const size_t closing = status.rfind("\nexit code ");
    if (closing != std::string::npos) status.resize(closing + 1);
    const size_t end = status.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = status.find_last_of(" \n", end);
    return status.substr(start == std::string::npos ? 0 : start + 1,
                         end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
};

class RunRig : public testing::Test {
 protected:
  void SetUp() override {
    const char* tools = std::getenv("ISP_TOOLS_DIR");
    if (tools == nullptr || *tools == '\0') GTEST_SKIP() << "ISP_TOOLS_DIR names no build folder";
    tools_ = tools;
    char pattern[] = "/tmp/isp_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    devices_ = work_ + "/dev";
    fs::create_directory(devices_);
  }
  void TearDown() override {
    sim_.Wait(0);
    if (!work_.empty() && !HasFailure()) fs::remove_all(work_);
    if (HasFailure()) std::printf("the run's files are kept in %s\n", work_.c_str());
  }

  std::string Tool(const std::string& name) const { return tools_ + "/" + name; }

  // Runs a program to its end; its exit code, with its output in `name`.out and .err.
  int RunTool(const std::vector<std::string>& argv, const std::string& name,
              const std::vector<std::string>& env = {}) {
    Child child;
    if (!child.Start(argv, env, work_ + "/" + name + ".out", work_ + "/" + name + ".err")) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return -1;
    }
    return child.Wait(kRunLimitMs);
  }

  // An image of `code` with a header of `version` (of memory profile 1 unless said); its path.
  std::string Image(uint16_t code, const std::string& version, int seed, int profile = 1) {
    const std::string path = work_ + "/image-" + std::to_string(code) + "-" + version + "-" +
                             std::to_string(profile) + ".bin";
    const int rc =
        RunTool({Tool("isp-pack"), "image", "--profile", std::to_string(profile), "--type",
                 std::to_string(code), "--version", version, "--date", "2026-02-14", "--name",
                 "Line test", "--seed", std::to_string(seed), "-o", path},
                "image");
    EXPECT_EQ(rc, 0) << ReadText(work_ + "/image.err");
    return path;
  }

  // A firmware of a group family: block kind 1 or 2 of `size` bytes with a header of `version`
  // and the identifier `identifier` (four characters); its path.
  std::string GroupImage(uint16_t code, const std::string& version, int seed, int kind,
                         uint32_t size, const std::string& identifier) {
    const std::string path = work_ + "/image-" + std::to_string(code) + "-" + version + "-kind" +
                             std::to_string(kind) + ".bin";
    const int rc = RunTool({Tool("isp-pack"), "image", "--kind", std::to_string(kind), "--size",
                            std::to_string(size), "--type", std::to_string(code), "--version",
                            version, "--date", "2026-02-14", "--name", "Line test", "--seed",
                            std::to_string(seed), "--identifier", identifier, "-o", path},
                           "image");
    EXPECT_EQ(rc, 0) << ReadText(work_ + "/image.err");
    return path;
  }

  // The program with `image` packed into it; its path.
  std::string Package(const std::string& image) { return Package(std::vector<std::string>{image}); }
  // The program with the `images` packed into it in order, one block each, as `name`.
  std::string Package(const std::vector<std::string>& images,
                      const std::string& name = "isp-packaged") {
    const std::string path = work_ + "/" + name;
    std::vector<std::string> argv = {Tool("isp-pack"), "build", Tool("isp"), path};
    argv.insert(argv.end(), images.begin(), images.end());
    const int rc = RunTool(argv, "build");
    EXPECT_EQ(rc, 0) << ReadText(work_ + "/build.err");
    return path;
  }

  // Starts the simulated device of `code` holding `flash` as COM7; false when it did not come up.
  bool StartDevice(uint16_t code, const std::string& flash, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        Tool("isp-sim"),      "--dir", devices_,        "--port", "7", "--type",
        std::to_string(code), "--log", TrafficLogPath()};
    if (!flash.empty()) argv.insert(argv.end(), {"--flash", flash});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return StartSim(argv);
  }

  // Starts a simulated RS-485 bus of `modules` ("ADDR:TYPE:IMAGE[:key=value...]") as COM7.
  bool StartBus(const std::vector<std::string>& modules) {
    std::vector<std::string> argv = {Tool("isp-sim"), "--dir", devices_, "--port", "7", "--bus",
                                     "--log", TrafficLogPath()};
    for (const std::string& m : modules) argv.insert(argv.end(), {"--module", m});
    return StartSim(argv);
  }

  // Starts isp-sim with `argv`; false when it did not come up ("ready COM7", "ready USB path").
  bool StartSim(const std::vector<std::string>& argv) {
    if (!sim_.Start(argv, {}, work_ + "/isp-sim.out", work_ + "/isp-sim.err")) return false;
    for (int waited = 0; waited < kStartLimitMs && sim_.running(); waited += kStepMs) {
      if (ReadText(work_ + "/isp-sim.out").rfind("ready ", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    return false;
  }

  // Ends the simulated device; what it reported at its end (the line statistics and what the
  // tool did that it did not expect).
  std::string StopDevice() {
    sim_.Signal(SIGTERM);
    EXPECT_EQ(sim_.Wait(kStopLimitMs), 0) << "isp-sim did not end cleanly";
    return ReadText(work_ + "/isp-sim.err");
  }

  // "isp 7 FULLAUTO" (or another automation word and further arguments) with the device folder
  // of this test.
  IspRun RunIsp(const std::string& program, const std::string& name,
                std::vector<std::string> words = {"FULLAUTO"}) {
    std::vector<std::string> arguments = {"7"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return RunIspWith(program, name, arguments);
  }

  // The program with exactly `arguments`, the device folder of this test and `env` over the
  // test's environment.
  IspRun RunIspWith(const std::string& program, const std::string& name,
                    const std::vector<std::string>& arguments, std::vector<std::string> env = {}) {
    IspRun run;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    env.push_back("ISP_DEVICE_DIR=" + devices_);
    run.exit_code = RunTool(argv, name, env);
    run.out = ReadText(work_ + "/" + name + ".out");
    run.err = ReadText(work_ + "/" + name + ".err");
    return run;
  }

  std::string TrafficLogPath() const { return work_ + "/traffic.log"; }

  std::string tools_;
  std::string work_;
  std::string devices_;
  Child sim_;
};

}  // namespace isp::e2e
