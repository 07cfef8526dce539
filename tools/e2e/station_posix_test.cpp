// The updater at a production station, where things go wrong: ports that are not there or not
// usable, devices that never answer, signals in the middle of a run, a reader of the output that
// goes away, command lines that cannot be used. Each case runs the real packaged program against
// a simulated device and checks what a person and a script see: the exit code, the one line on
// standard error that says why, and that nothing is left half-done that a second run cannot mend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/e2e/testing/e2e_rig.h"

namespace isp {
namespace {

namespace fs = std::filesystem;
using e2e::Child;
using e2e::IspRun;
using e2e::ReadText;

using e2e::kRunLimitMs;
constexpr int kPollMs = e2e::kStepMs;
constexpr uint16_t kModule = 17;  // enters its bootloader on its phrase at 57600 bps

class StationRun : public e2e::RunRig {
 protected:
  void SetUp() override {
    RunRig::SetUp();
    if (IsSkipped()) return;
    program_ = Package(Image(kModule, "1.10", 11));
    old_image_ = Image(kModule, "1.02", 12);
  }

  std::string CommLog() const { return work_ + "/comm.log"; }

  // Starts "isp 7 FULLAUTO" with the communication log on; standard output into `out_fd` (a
  // pipe) or a file.
  bool StartIsp(Child& isp, const std::string& name, int out_fd = -1,
                const std::string& program = {}) {
    return isp.StartForked({program.empty() ? program_ : program, "7", "FULLAUTO"},
                           {"ISP_DEVICE_DIR=" + devices_, "ISP_COMM_LOG=" + CommLog()}, out_fd,
                           work_ + "/" + name + ".out", work_ + "/" + name + ".err");
  }

  // Waits until the communication log shows `text`; false when the program ended first.
  bool WaitForLog(Child& isp, const std::string& text) {
    for (int waited = 0; waited < kRunLimitMs; waited += kPollMs) {
      if (ReadText(CommLog()).find(text) != std::string::npos) return true;
      if (!isp.running()) return false;
      usleep(kPollMs * 1000);
    }
    return false;
  }

  std::string program_;
  std::string old_image_;
};

// ---- The port cannot be used ----

TEST_F(StationRun, APortThatCannotBeUsedSaysWhy) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& com7);
    const char* reason;  // on standard error, after "isp: COM7: "
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, "no such port ("},
      {"a regular file", [](const std::string& p) { std::ofstream(p) << "x"; },
       "not a serial port ("},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, "not a serial port ("},
      {"a link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
       "not a serial port (/dev/null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string com7 = devices_ + "/COM7";
    fs::remove_all(com7);
    c.prepare(com7);
    const IspRun run = RunIsp(program_, "isp");
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string("isp: COM7: ") + c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.LastMark(), "?") << run.out;
    EXPECT_NE(run.out.find("\nexit code 2: the port could not be opened\n"), std::string::npos)
        << run.out;
  }
}

TEST_F(StationRun, APortInUseByAnotherProgramSaysSo) {
  ASSERT_TRUE(StartDevice(kModule, old_image_));
  // Another program holds the port as a serial program does: exclusive and locked.
  const int held = open((devices_ + "/COM7").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
  const IspRun run = RunIsp(program_, "isp");
  ioctl(held, TIOCNXCL);
  close(held);
  EXPECT_EQ(run.exit_code, 2) << run.out;
  EXPECT_NE(run.err.find("isp: COM7: in use by another program"), std::string::npos) << run.err;
  StopDevice();
}

TEST_F(StationRun, APortWithoutPermissionSaysWhatToDo) {
  ASSERT_TRUE(StartDevice(kModule, old_image_));
  int uid = -1;
  if (geteuid() == 0) {
    // Root opens every port: the program runs as the unprivileged "nobody" instead.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to drop root's privileges to";
    uid = int(nobody->pw_uid);
    fs::permissions(work_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The pseudo-terminal stays root's alone.
    fs::permissions(fs::canonical(devices_ + "/COM7"),
                    fs::perms::owner_read | fs::perms::owner_write);
  } else {
    fs::permissions(fs::canonical(devices_ + "/COM7"), fs::perms::none);
  }
  Child isp;
  ASSERT_TRUE(isp.StartForked({program_, "7", "FULLAUTO"}, {"ISP_DEVICE_DIR=" + devices_}, -1,
                              work_ + "/isp.out", work_ + "/isp.err", uid));
  EXPECT_EQ(isp.Wait(kRunLimitMs), 2) << ReadText(work_ + "/isp.err");
  const std::string err = ReadText(work_ + "/isp.err");
  EXPECT_NE(err.find("isp: COM7: permission denied (/dev/pts/"), std::string::npos) << err;
  EXPECT_NE(err.find("add your user to the dialout group or install the udev rules"),
            std::string::npos)
      << err;
  StopDevice();
}

// ---- A device that does not answer ----

TEST_F(StationRun, ADeviceThatNeverAnswersSaysWhereItWasWaited) {
  ASSERT_TRUE(StartDevice(kModule, old_image_, {"--silent-after", "0"}));
  const IspRun run = RunIsp(program_, "isp");
  EXPECT_EQ(run.exit_code, 3) << run.out;
  EXPECT_NE(run.err.find("isp: no answer from the device in 'Starting ISP mode' (57600 bps, 8N1): "
                         "check the cable and the power"),
            std::string::npos)
      << run.err;
  StopDevice();
}

TEST_F(StationRun, AWaitWithoutEndIsBoundedByTheWaitLimit) {
  // Under a restart entry the prompt is awaited without a time-out: at the bench the operator
  // powers the device; on a line the wait limit ends it.
  const std::string program = Package(Image(99, "1.10", 11));
  ASSERT_TRUE(StartDevice(99, "", {"--silent-after", "0"}));
  const IspRun run = RunIspWith(program, "isp", {"--wait-limit", "2", "7", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("isp: no device answered on COM7 within 2 s: is it powered and "
                         "connected?"),
            std::string::npos)
      << run.err;
  StopDevice();
}

// The session start before the erase is taken by the device but none of its four confirmations
// arrives: the attempt goes on all the same and the device ends updated.
TEST_F(StationRun, AnUnconfirmedSessionStartDoesNotEndTheAttempt) {
  // The module's second to fifth session starts in its bootloader are the four rounds of the
  // attempt's (the identification starts one before).
  ASSERT_TRUE(StartDevice(kModule, old_image_, {"--unconfirmed-sessions", "2:4"}));
  const IspRun run = RunIsp(program_, "isp");
  EXPECT_EQ(run.exit_code, 6) << run.out << run.err;
  EXPECT_EQ(run.Mark("Erasing"), "ok") << run.out;
  const IspRun next = RunIsp(program_, "next");
  EXPECT_EQ(next.exit_code, 5) << next.out << next.err;
  StopDevice();
}

// ---- Signals ----

// A Stop from outside never leaves the device half-written: a signal during the write phases
// waits until the device is written, verified and restarted; one while the device is awaited
// stops at once. Either way the port is let go, so the next run works.
TEST_F(StationRun, AFirstSignalStopsWhereStopMayStop) {
  // A device that comes by a restart is awaited without end (up to the wait limit): the signal
  // surely finds the run waiting.
  const std::string awaited = Package({Image(99, "1.10", 11)}, "isp-awaits");
  struct Case {
    const char* name;
    uint16_t type;
    std::vector<std::string> device_options;
    const char* at;  // the status line of the communication log at which the signal goes
    int signal;
    int exit_code;
    const char* said;  // on standard error
    int next_exit_code;
  };
  const Case cases[] = {
      {"SIGINT while erasing",
       kModule,
       {},
       "| Erasing",
       SIGINT,
       6,
       "SIGINT came while the device was being written",
       5},
      {"SIGINT while programming",
       kModule,
       {},
       "| Programming",
       SIGINT,
       6,
       "SIGINT came while the device was being written",
       5},
      {"SIGTERM while a silent device is awaited",
       99,
       {"--silent-after", "0"},
       "| Power off and next power on the device",
       SIGTERM,
       3,
       "isp: stopped by signal (SIGTERM)",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(CommLog());
    ASSERT_TRUE(StartDevice(c.type, c.type == kModule ? old_image_ : "", c.device_options));
    Child isp;
    ASSERT_TRUE(StartIsp(isp, "isp", -1, c.type == kModule ? program_ : awaited));
    ASSERT_TRUE(WaitForLog(isp, c.at)) << ReadText(CommLog());
    isp.Signal(c.signal);
    EXPECT_EQ(isp.Wait(kRunLimitMs), c.exit_code) << ReadText(work_ + "/isp.out");
    EXPECT_NE(ReadText(work_ + "/isp.err").find(c.said), std::string::npos)
        << ReadText(work_ + "/isp.err");
    const IspRun next = c.type == kModule
                            ? RunIsp(program_, "next")
                            : RunIspWith(awaited, "next", {"--wait-limit", "1", "7", "FULLAUTO"});
    EXPECT_EQ(next.exit_code, c.next_exit_code) << next.out << next.err;
    StopDevice();
  }
}

TEST_F(StationRun, ASecondSignalEndsAtOnceAndLetsThePortGo) {
  ASSERT_TRUE(StartDevice(kModule, old_image_));
  Child isp;
  ASSERT_TRUE(StartIsp(isp, "isp"));
  ASSERT_TRUE(WaitForLog(isp, "| Programming"));
  isp.Signal(SIGTERM);
  usleep(200'000);  // two signals at once would be one: the second comes as a person's would
  isp.Signal(SIGTERM);
  EXPECT_EQ(isp.Wait(kRunLimitMs), 128 + SIGTERM);
  EXPECT_NE(ReadText(work_ + "/isp.err").find("the device may be left partly written"),
            std::string::npos)
      << ReadText(work_ + "/isp.err");
  // The port is no longer exclusive: the next run opens it. (The simulated device sits in its
  // bootloader in the middle of a write, where a real one would need its power cycled, so that
  // run does not get it identified.)
  const IspRun next = RunIsp(program_, "next");
  EXPECT_EQ(next.exit_code, 3) << next.out << next.err;
  EXPECT_EQ(next.err.find("in use"), std::string::npos) << next.err;
  EXPECT_NE(next.out.find("Starting ISP mode"), std::string::npos) << next.out;
  StopDevice();
}

TEST_F(StationRun, AReaderThatGoesAwayDoesNotEndTheRun) {
  ASSERT_TRUE(StartDevice(kModule, old_image_));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Child isp;
  ASSERT_TRUE(StartIsp(isp, "isp", pipe_fds[1]));
  close(pipe_fds[1]);
  // Like `| head -n 3`: three lines, then the reader is gone.
  int lines = 0;
  char byte;
  while (lines < 3 && read(pipe_fds[0], &byte, 1) == 1) lines += byte == '\n';
  close(pipe_fds[0]);
  EXPECT_EQ(isp.Wait(kRunLimitMs), 6) << ReadText(work_ + "/isp.err");
  const IspRun next = RunIsp(program_, "next");
  EXPECT_EQ(next.exit_code, 5) << next.out << next.err;
  StopDevice();
}

// ---- The command line ----

TEST_F(StationRun, ACommandLineThatCannotStartARunSaysSo) {
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* said;  // on standard error
  };
  const Case cases[] = {
      {{"COM7", "FULLAUTO"}, 2, "argument 1 must be a COM port number 1..256"},
      {{"0", "FULLAUTO"}, 2, "argument 1 must be a COM port number 1..256"},
      {{"-1"}, 2, "argument 1 must be a COM port number 1..256"},
      {{}, 2, "Usage: "},
      {{"--frobnicate", "7", "FULLAUTO"}, 64, "isp: unknown option --frobnicate"},
      {{"7", "FULLAUTO", "--wait-limit"}, 64, "isp: --wait-limit needs a value"},
      {{"--wait-limit", "soon", "7"}, 64, "--wait-limit takes whole seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const IspRun run = RunIspWith(program_, "isp", c.arguments, {"ISP_HEADLESS=1"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Starting ISP mode"), std::string::npos) << run.out;
  }
}

TEST_F(StationRun, HelpVersionPortsAndAnUnknownWord) {
  const IspRun help = RunIspWith(program_, "help", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("FULLAUTODEFAULT"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("ISP_COMM_LOG"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("6  updated"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find(" 1: Module 17"), std::string::npos) << help.out;  // the package
  const IspRun version = RunIspWith(program_, "version", {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_NE(version.out.find("package: 1 firmware: Module 17"), std::string::npos) << version.out;

  ASSERT_TRUE(StartDevice(kModule, old_image_));
  const IspRun ports = RunIspWith(program_, "ports", {"--list-ports"});
  EXPECT_EQ(ports.exit_code, 0);
  EXPECT_EQ(ports.out.rfind("COM7  /dev/pts/", 0), 0u) << ports.out;
  const IspRun run = RunIsp(program_, "isp", {"SOMETIMES"});
  EXPECT_EQ(run.exit_code, 6) << run.out;
  EXPECT_NE(run.err.find("isp: unknown word \"SOMETIMES\" taken as AUTO"), std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("\nexit code 6: updated\n"), std::string::npos) << run.out;
  StopDevice();
}

// ---- What machines read ----

TEST_F(StationRun, TheResultsFileAndTheCommunicationLogTellEachRun) {
  ASSERT_TRUE(StartDevice(kModule, old_image_));
  const std::string results = work_ + "/results.jsonl";
  for (const char* name : {"first", "second"}) {
    RunIspWith(program_, name, {"7", "FULLAUTO", "--results", results},
               {"ISP_COMM_LOG=" + CommLog()});
  }
  StopDevice();

  std::vector<nlohmann::json> records;
  std::ifstream in(results);
  for (std::string line; std::getline(in, line);) {
    records.push_back(nlohmann::json::parse(line));  // every line is one whole object
  }
  std::vector<nlohmann::json> ends;
  int starts = 0, erasing = 0, progress = 0;
  for (const nlohmann::json& r : records) {
    starts += r["record"] == "start";
    if (r["record"] == "end") ends.push_back(r);
    if (r["record"] == "phase" && r["text"] == "Erasing") erasing += r["mark"] == "ok";
    progress += r["record"] == "progress";
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(erasing, 1);
  EXPECT_GT(progress, 0);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0]["exit_code"], 6);
  EXPECT_EQ(ends[0]["device_type"], kModule);
  EXPECT_GT(ends[0]["bytes_sent"].get<int>(), 1000);
  EXPECT_TRUE(ends[0]["reason"].is_null());
  EXPECT_EQ(ends[1]["exit_code"], 5);
  EXPECT_EQ(ends[1]["meaning"], "the same firmware is already in the device");

  // Two runs, each under its header, parted by a blank line; the speeds the line was set to.
  const std::string log = ReadText(CommLog());
  const size_t second = log.find("\n\n=== ");
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_EQ(log.rfind("=== ", 0), 0u) << log;
  EXPECT_NE(log.find(", package: 1 firmware: Module 17"), std::string::npos) << log;
  EXPECT_NE(log.find("port COM7 ("), std::string::npos) << log;
  EXPECT_NE(log.find("= COM7 (/dev/pts/"), std::string::npos) << log;
  EXPECT_NE(log.find("57600 bps, 8N1"), std::string::npos) << log;
  EXPECT_NE(log.find("= end: exit code 6: updated"), std::string::npos) << log;
  EXPECT_NE(log.find("= end: exit code 5:", second), std::string::npos) << log;
}

}  // namespace
}  // namespace isp
