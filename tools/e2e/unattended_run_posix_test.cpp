// The real program updates a simulated device unattended, as a production line runs it: a package
// that isp-pack builds from its images, isp-sim playing the device on a pseudo-terminal linked as
// COM7 in a fresh device folder, and the packaged isp started as "isp 7 FULLAUTO" with
// ISP_DEVICE_DIR naming that folder. Each case checks the exit code, the status lines that isp
// prints, and that the device saw nothing it did not expect. The three programs come from the
// folder named by ISP_TOOLS_DIR; without it the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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

namespace isp {
namespace {

namespace fs = std::filesystem;

// Limits that only end a process that hangs; no case measures time.
constexpr int kRunLimitMs = 180'000;
constexpr int kStartLimitMs = 10'000;
constexpr int kStopLimitMs = 10'000;
constexpr int kStepMs = 10;

std::string ReadText(const std::string& path) {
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

  // `env` entries NAME=VALUE replace or add to the test's own environment.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& out_path, const std::string& err_path) {
    std::vector<std::string> environment = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& mine : env) {
        replaced = replaced || entry.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
      }
      if (!replaced) environment.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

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
  pid_t pid_ = -1;
};

// What a run of isp left: its exit code and its standard output.
struct IspRun {
  int exit_code = -1;
  std::string out;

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

class UnattendedRun : public testing::Test {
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

  // A profile-1 image of `code` with a header of `version`; its path.
  std::string Image(uint16_t code, const std::string& version, int seed) {
    const std::string path = work_ + "/image-" + version + ".bin";
    const int rc = RunTool({Tool("isp-pack"), "image", "--profile", "1", "--type",
                            std::to_string(code), "--version", version, "--date", "2026-02-14",
                            "--name", "Line test", "--seed", std::to_string(seed), "-o", path},
                           "image");
    EXPECT_EQ(rc, 0) << ReadText(work_ + "/image.err");
    return path;
  }

  // The program with `image` packed into it; its path.
  std::string Package(const std::string& image) {
    const std::string path = work_ + "/isp-packaged";
    const int rc = RunTool({Tool("isp-pack"), "build", Tool("isp"), path, image}, "build");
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
    if (!sim_.Start(argv, {}, work_ + "/isp-sim.out", work_ + "/isp-sim.err")) return false;
    for (int waited = 0; waited < kStartLimitMs && sim_.running(); waited += kStepMs) {
      if (ReadText(work_ + "/isp-sim.out").rfind("ready COM7 ", 0) == 0) return true;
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
    IspRun run;
    std::vector<std::string> argv = {program, "7"};
    argv.insert(argv.end(), words.begin(), words.end());
    run.exit_code = RunTool(argv, name, {"ISP_DEVICE_DIR=" + devices_});
    run.out = ReadText(work_ + "/" + name + ".out");
    return run;
  }

  std::string TrafficLogPath() const { return work_ + "/traffic.log"; }

  std::string tools_;
  std::string work_;
  std::string devices_;
  Child sim_;
};

// ---- Runs that end early ----

TEST_F(UnattendedRun, TheProgramWithoutFirmwareEndsAtOnceWithoutTouchingThePort) {
  ASSERT_TRUE(StartDevice(17, ""));
  const IspRun run = RunIsp(Tool("isp"), "isp");
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_EQ(run.Mark("Starting ISP mode"), "(no such line)") << run.out;
  EXPECT_NE(StopDevice().find("bytes to device 0, to tool 0,"), std::string::npos);
}

TEST_F(UnattendedRun, APortThatIsNotThereGivesExitCode2) {
  const std::string program = Package(Image(17, "1.10", 11));
  const IspRun run = RunIsp(program, "isp");  // nothing is linked as COM7
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_EQ(run.Mark("Starting ISP mode"), "(no such line)") << run.out;
  EXPECT_EQ(run.LastMark(), "?") << run.out;
}

TEST_F(UnattendedRun, ADeviceThatFailsGivesItsExitCodeAndNoSuccess) {
  struct Case {
    const char* name;
    std::vector<std::string> device_options;
    int exit_code;
    const char* entry_mark;  // on "Starting ISP mode"
    int erase_attempts;
  };
  const Case cases[] = {
      {"never answers", {"--silent-after", "0"}, 3, "?", 0},
      {"its blank check always fails", {"--blank-fails"}, 4, "ok", 3},
  };
  const std::string old_image = Image(17, "1.02", 12);
  const std::string program = Package(Image(17, "1.10", 11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(StartDevice(17, old_image, c.device_options));
    const IspRun run = RunIsp(program, "isp");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_EQ(run.Mark("Starting ISP mode"), c.entry_mark) << run.out;
    EXPECT_EQ(run.Count("Erasing"), c.erase_attempts) << run.out;
    EXPECT_EQ(run.Mark("Programming"), "(no such line)") << run.out;
    EXPECT_EQ(run.Mark("firmware successfully updated"), "(no such line)") << run.out;
    EXPECT_EQ(run.LastMark(), "?") << run.out;
    const std::string report = StopDevice();
    EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
  }
}

// ---- The service steps after an update ----

// A keypad is given its serial number on the command line; a communicator of the defaults group
// restores its default settings when the automation word asks for it.
TEST_F(UnattendedRun, ServiceStepsAfterTheUpdate) {
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<std::string> device_options;
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> lines;  // status lines and their marks
  };
  const Case cases[] = {
      {"serial-number keypad",
       151,
       {"--restarted"},
       {"FULLAUTO", "SetSN=4321"},
       {{"Reading serial number", "ok"}, {"Writing serial number", "ok"}}},
      {"defaults restored", 12, {}, {"FULLAUTODEFAULT"}, {{"Restoring default settings", "ok"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = Package(Image(c.code, "1.10", 31));
    ASSERT_TRUE(StartDevice(c.code, Image(c.code, "1.02", 32), c.device_options));
    const IspRun run = RunIsp(program, "isp", c.words);
    EXPECT_EQ(run.exit_code, 6) << run.out;
    for (const auto& [label, mark] : c.lines) EXPECT_EQ(run.Mark(label), mark) << run.out;
    EXPECT_EQ(run.Mark("firmware successfully updated"), "") << run.out;
    if (c.code == 151) {
      EXPECT_NE(run.out.find("SN = 4321"), std::string::npos) << run.out;
    }
    const std::string report = StopDevice();
    EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
  }
}

// ---- Families ----

struct FamilyCase {
  const char* name;
  uint16_t code;
  // The file's version is above the lowest version the family may receive.
  const char* file_version;
  const char* device_version;
  // Status lines of the update and their marks.
  std::vector<std::pair<std::string, std::string>> lines;
  // Notes the device's traffic log must hold.
  std::vector<std::string> traffic;
  std::vector<std::string> device_options{};  // given to isp-sim
};

void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

class UnattendedFamilyRun : public UnattendedRun, public testing::WithParamInterface<FamilyCase> {};

// The first run updates the device (exit code 6); the device restarts into its new firmware, and
// a second run enters it again and finds the package's firmware in it, page by page (exit code 5).
TEST_P(UnattendedFamilyRun, UpdatesTheDeviceAndThenFindsItTheSame) {
  const FamilyCase& c = GetParam();
  const std::string program = Package(Image(c.code, c.file_version, 21));
  ASSERT_TRUE(StartDevice(c.code, Image(c.code, c.device_version, 22), c.device_options));

  const IspRun first = RunIsp(program, "first");
  EXPECT_EQ(first.exit_code, 6) << first.out;
  EXPECT_EQ(first.Mark("Firmware version in hardware").substr(0, 4), c.device_version) << first.out;
  EXPECT_EQ(first.Mark("Comparing"), "new") << first.out;
  // A bootloader with two ISP modules erases and blank-checks each of them.
  const bool two = !c.device_options.empty() && c.device_options[0] == "--two-modules";
  const std::vector<std::string> phases =
      two ? std::vector<std::string>{"Erasing 1/2", "Erasing 2/2", "Blank checking 1/2",
                                     "Blank checking 2/2", "Programming", "Verifying",
                                     "Restarting"}
          : std::vector<std::string>{"Erasing", "Blank checking", "Programming", "Verifying",
                                     "Restarting"};
  for (const std::string& phase : phases) {
    EXPECT_EQ(first.Mark(phase), "ok") << phase << "\n" << first.out;
  }
  for (const auto& [label, mark] : c.lines) EXPECT_EQ(first.Mark(label), mark) << first.out;
  EXPECT_EQ(first.Mark("firmware successfully updated"), "") << first.out;

  const IspRun second = RunIsp(program, "second");
  EXPECT_EQ(second.exit_code, 5) << second.out;
  EXPECT_EQ(second.Mark("Firmware version in hardware").substr(0, 4), c.file_version) << second.out;
  EXPECT_EQ(second.Mark("Comparing"), "the same") << second.out;
  EXPECT_EQ(second.Mark("Erasing"), "(no such line)") << second.out;
  EXPECT_EQ(second.Mark("firmware successfully updated"), "(no such line)") << second.out;

  const std::string report = StopDevice();
  EXPECT_EQ(report.find("unexpected"), std::string::npos) << report;
  const std::string traffic = ReadText(TrafficLogPath());
  for (const std::string& note : c.traffic) {
    EXPECT_NE(traffic.find(note), std::string::npos) << note;
  }
}

const FamilyCase kFamilies[] = {
    {"fixed_phrase", 17, "1.10", "1.02", {{"Starting ISP mode", "ok"}}, {"(open 57600 N)"}},
    {"keyed", 149, "1.10", "1.02", {{"Starting ISP mode", "ok"}}, {}},
    {"keyed_then_slower_line",
     51,
     "1.10",
     "1.02",
     {{"Starting ISP mode", "ok"}},
     {"(open 57600 N)", "(open 19200 N)"}},
    {"cycling", 12, "1.10", "1.02", {{"Starting ISP mode", "ok"}}, {"(open 19200 N)"}},
    // The entry table's rows have even parity (the pseudo-terminal shows none); the lowest
    // version this device may receive is 1.12.
    {"table_even_parity_raised",
     52,
     "1.20",
     "1.12",
     {{"Starting ISP mode", "ok"}, {"Setting up RS 38400 bps", "ok"}},
     {"(open 4800 N)", "(open 38400 N)"}},
    // Without RS-485: the direct form, keyed at 6400 bps (a rate without a termios constant),
    // then raised; the lowest version it may receive is 2.15.
    {"bus_or_direct_without_rs485",
     199,
     "2.20",
     "2.15",
     {{"Starting ISP mode", "ok"}, {"Setting up RS 19200 bps", "ok"}},
     {"(open 6400 N)", "(open 19200 N)"}},
    // The unattended run takes the card address dialog's preselected "auto": every slot is
    // called until the module in slot 5 answers.
    {"bus_slot_card_address",
     14,
     "1.10",
     "1.02",
     {{"Choose card address", "auto (unattended)"}, {"#5", "ok #5"}},
     {"(open 4800 N)", "(open 57600 N)"}},
    // The unlock challenge restarts the panel as a new port: the link goes away and comes back.
    // Its bootloader has two ISP modules: both are identified, erased and blank-checked.
    {"crc32_panel_unlock_two_modules",
     166,
     "1.10",
     "1.02",
     {{"ISP module version 2/2", "1.23"}},
     {"(the port goes away)", "(the port is back as "},
     {"--two-modules"}},
};

INSTANTIATE_TEST_SUITE_P(Families, UnattendedFamilyRun, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<FamilyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace isp
