// Runs the real isp-sim on a pseudo-terminal. The binary comes from the ISP_SIM environment
// variable; without it the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "firmware/memory_profiles.h"
#include "firmware/size_classes.h"
#include "link/entry_data.h"
#include "link/framers.h"
#include "link/product_vendor_id.h"
#include "sim/bootloader_responder.h"
#include "sim/tool_side.h"
#include "sim/traffic_log.h"
#include "sim/usb_device.h"
#include "tools/isp-pack/image_synth.h"
#include "transport/hid_emulation_posix.h"

extern char** environ;

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Generous limits for a loaded machine; the tests never measure time.
constexpr int kPatienceMs = 10000;

// One isp-sim process; killed if the test leaves early.
class IspSim {
 public:
  ~IspSim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // Starts isp-sim with `args` and waits for its "ready" line; its stderr goes to `err_path`
  // when one is given.
  bool Start(const std::string& binary, const std::vector<std::string>& args,
             const std::string& err_path = "") {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    if (!err_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    while (ready_line_.find('\n') == std::string::npos) {
      if (!ReadSome(&ready_line_)) return false;
    }
    return true;
  }

  const std::string& ready_line() const { return ready_line_; }

  // What it printed on stdout after the ready line, up to its end.
  std::string RestOfOutput() {
    std::string rest = ready_line_.substr(ready_line_.find('\n') + 1);
    while (ReadSome(&rest)) {
    }
    return rest;
  }

  // Waits for the process to end; its exit status, or -1.
  int Wait() {
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  void Signal(int signal) { kill(pid_, signal); }

 private:
  // Appends what its stdout has now, waiting for it; false at its end or when nothing comes.
  bool ReadSome(std::string* into) {
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, kPatienceMs) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    into->append(buffer, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string ready_line_;
};

// The tool's end: the port opened raw at a speed, as the serial backend does.
class Port {
 public:
  Port(const std::string& path, speed_t speed) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios t;
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void Write(const Bytes& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // Reads until `reader` holds `want` payload bytes or `patience_ms` runs out.
  void ReadInto(ToolReplyReader& reader, size_t want, int patience_ms = kPatienceMs) {
    for (int waited = 0; reader.ring().size() < want && waited < patience_ms; waited += 50) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      uint8_t buffer[64];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) reader.Push(std::span<const uint8_t>(buffer, size_t(n)));
    }
  }

 private:
  int fd_;
};

class IspSimPty : public testing::Test {
 protected:
  void SetUp() override {
    const char* binary = std::getenv("ISP_SIM");
    if (!binary || !*binary) GTEST_SKIP() << "ISP_SIM names no isp-sim binary";
    binary_ = binary;
    char pattern[] = "/tmp/isp_sim_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string ReadLog() const {
    std::ifstream in(dir_ + "/log.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string binary_;
  std::string dir_;
};

TEST_F(IspSimPty, AnswersStuffedFramesAcrossReopensAndCleansUpOnSigterm) {
  const std::string link = dir_ + "/COM7";
  ASSERT_EQ(symlink("/nonexistent/stale", link.c_str()), 0);
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--dir", dir_, "--port", "7", "--type", "131", "--frames-only",
                                  "--log", dir_ + "/log.txt"}));
  EXPECT_EQ(sim.ready_line().rfind("ready COM7 /dev/", 0), 0u) << sim.ready_line();
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_NE(fs::read_symlink(link).string(), "/nonexistent/stale") << "a stale link is replaced";

  for (speed_t speed : {B57600, B9600}) {
    Port port(link, speed);
    ASSERT_TRUE(port.ok());
    port.Write(FrameToolRequest(FrameKind::kStuffed, Bytes{'Y'}));
    ToolReplyReader reader(FrameKind::kRaw);
    port.ReadInto(reader, 1);
    EXPECT_EQ(reader.ring(), Bytes{'+'});
  }

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the simulator";
  const std::string log = ReadLog();
  EXPECT_NE(log.find("(open 57600 N)"), std::string::npos) << log;
  EXPECT_NE(log.find("(open 9600 N)"), std::string::npos) << log;
  EXPECT_NE(log.find("tool>dev  data       00 00 00 01 59 "), std::string::npos) << log;
  EXPECT_NE(log.find("dev>tool  data       2B"), std::string::npos) << log;
}

TEST_F(IspSimPty, FramesAnswersInTheDevicesKindAndExitsAfterTheFramesAskedFor) {
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--dir", dir_, "--port", "12", "--type", "210", "--frames-only",
                                  "--exit-after-frames", "1"}));
  {
    Port port(dir_ + "/COM12", B115200);
    ASSERT_TRUE(port.ok());
    Bytes noisy = {0x13, 0x37};  // bytes that start no frame are skipped
    const Bytes frame = FrameToolRequest(FrameKind::kPaddedWordSum, Bytes{'Y'});
    noisy.insert(noisy.end(), frame.begin(), frame.end());
    port.Write(noisy);
    ToolReplyReader reader(FrameKind::kPaddedWordSum);
    port.ReadInto(reader, 1);
    EXPECT_EQ(reader.ring(), Bytes{'+'});
  }
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/COM12")));
}

TEST_F(IspSimPty, DropsAnswerBytesWhenAskedTo) {
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--dir", dir_, "--type", "193", "--frames-only", "--drop-every",
                                  "3", "--log", dir_ + "/log.txt"}));
  {
    Port port(dir_ + "/COM7", B115200);
    ASSERT_TRUE(port.ok());
    port.Write(FrameToolRequest(FrameKind::kWordSum, Bytes{'Y'}));
    ToolReplyReader reader(FrameKind::kWordSum);
    port.ReadInto(reader, 1, 1000);  // the answer is broken and never completes
    EXPECT_TRUE(reader.ring().empty());
    EXPECT_GT(reader.rx_count(), 0);
  }
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/COM7")))
      << "the link goes with the simulator";
  EXPECT_NE(ReadLog().find("dev>tool  dropped"), std::string::npos) << ReadLog();
}

TEST_F(IspSimPty, EachStopSignalEndsItNormallyAndTakesTheLinkAlong) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    IspSim sim;
    ASSERT_TRUE(sim.Start(binary_, {"--dir", dir_, "--port", "9", "--type", "17"}));
    ASSERT_TRUE(fs::is_symlink(dir_ + "/COM9"));
    sim.Signal(signal);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/COM9")));
  }
}

// What a run of isp-sim that ends by itself left: its exit status (-1 when a signal ended it) and
// what it printed.
struct Ended {
  int status = -1;
  std::string out, err;
};

Ended RunToTheEnd(const std::string& binary, const std::vector<std::string>& args,
                  const std::string& dir) {
  Ended ended;
  const std::string out = dir + "/out.txt", err = dir + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ended;
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
    if (waited >= kPatienceMs) {  // a simulator that started after all: end it
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (auto [path, text] : {std::pair{out, &ended.out}, std::pair{err, &ended.err}}) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    *text = s.str();
  }
  return ended;
}

TEST_F(IspSimPty, RefusesACodeOutsideTheCatalogueWithOneLine) {
  for (const char* type : {"0", "9999", "65536", "-1", "17x", "abc", ""}) {
    SCOPED_TRACE(std::string("--type '") + type + "'");
    const Ended ended = RunToTheEnd(binary_, {"--dir", dir_, "--port", "8", "--type", type}, dir_);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");  // never ready
    EXPECT_EQ(ended.err, std::string("isp-sim: --type ") + type +
                             ": the catalogue has no such device-type code\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/COM8")));
  }
}

// A bus of modules on the pseudo-terminal: the group query collides, a module identifies itself
// at its address, one prepared module takes a broadcast update that the others do not, and at
// the end each module's line tells what it holds.
TEST_F(IspSimPty, PlaysABusOfModulesAndTellsWhatEachHoldsAtTheEnd) {
  const auto image = [](const std::string& id) {
    Bytes out(4 * 128 + 68);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + id[3]);
    std::copy(id.begin(), id.end(), out.end() - 68);
    return out;
  };
  const Bytes old_image = image("OLD1"), new_image = image("NEW2");
  const std::string old_path = dir_ + "/old.bin";
  std::ofstream(old_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(old_image.data()), std::streamsize(old_image.size()));
  IspSim sim;
  ASSERT_TRUE(sim.Start(
      binary_, {"--dir", dir_, "--bus", "--module", "5:159:" + old_path + ":erase=100:restart=100",
                "--module", "9:159:" + old_path, "--module", "12:159:" + old_path + ":state=app"}));
  {
    Port port(dir_ + "/COM7", B38400);
    ASSERT_TRUE(port.ok());
    const auto ask = [&port](uint16_t address, const Bytes& command, size_t want, int patience_ms) {
      port.Write(FrameToolRequest(FrameKind::kByteSum, command, {.address = address}));
      ToolReplyReader reader(FrameKind::kByteSum);
      port.ReadInto(reader, want, patience_ms);
      return std::pair{reader.ring(), reader.rx_count()};
    };
    const auto [collided, rx] = ask(0, {0xFD, 0, 0, 0, 0}, 1, 500);
    EXPECT_TRUE(collided.empty()) << "three answers collide";
    EXPECT_GE(rx, 2);
    const Bytes identity = ask(5, {'Y'}, 11, kPatienceMs).first;
    ASSERT_EQ(identity.size(), 11u);
    EXPECT_EQ(identity[0], 'V');
    EXPECT_TRUE(ask(12, {'Y'}, 11, 500).first.empty()) << "an application does not identify";

    EXPECT_EQ(ask(5, {0xF1, 0xAA}, 1, kPatienceMs).first, Bytes{'+'});
    ask(0, {0x8B}, 1, 400);  // the erase: no answer, and a while to do it
    EXPECT_EQ(ask(5, {0xF2}, 3, kPatienceMs).first, (Bytes{0, 0, 5}));
    for (uint8_t block = 0; block < 5; ++block) {
      Bytes write = {0x83, 0, uint8_t(block >> 1), uint8_t(block << 7)};
      for (size_t i = 0; i < 128; ++i) {
        const size_t at = block * 128u + i;
        write.push_back(at < new_image.size() ? new_image[at] : 0);
      }
      port.Write(FrameToolRequest(FrameKind::kByteSum, write, {.address = 0}));
    }
    EXPECT_EQ(ask(5, {0xF2}, 3, kPatienceMs).first, (Bytes{0, 0, 0}));
    ask(0, {0xF4}, 1, 400);  // the restart: no answer, and a while to do it
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_EQ(sim.RestOfOutput(),
            "module 0x0005, type 159: bootloader, blocks 5/5, identifier \"NEW2\", updated\n"
            "module 0x0009, type 159: bootloader, blocks 5/5, identifier \"OLD1\", as it started\n"
            "module 0x000C, type 159: application, blocks 5/5, identifier \"OLD1\", as it "
            "started\n");
}

TEST_F(IspSimPty, RefusesABusModuleNoModuleCanBe) {
  const Ended ended =
      RunToTheEnd(binary_, {"--dir", dir_, "--bus", "--module", "0:159:/nowhere"}, dir_);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "isp-sim: --module 0:159:/nowhere: a byte-sum module sits at 1..255\n");
}

// A panel on the pseudo-terminal asks for its first file once the port is open, takes a right
// answer as a passed check, and ends with exit code 1 when stopped before its checks all ran.
TEST_F(IspSimPty, PlaysAPanelThatAsksForFilesOnceThePortIsOpen) {
  const std::string folder = dir_ + "/files";
  fs::create_directories(folder);
  Bytes file(100);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 3);
  std::ofstream(folder + "/a.gcd", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--dir", dir_, "--port", "5", "--panel", "--folder", folder}));
  {
    Port port(dir_ + "/COM5", B115200);
    ASSERT_TRUE(port.ok());
    ToolReplyReader reader(FrameKind::kCrc32);
    reader.set_expander_relay_whole(true);
    port.ReadInto(reader, 41);
    Bytes expected = {0xFD, 0, 0, 0, 0, 0, 0, 0, 100, 'a', '.', 'g', 'c', 'd'};
    expected.resize(41, 0);
    ASSERT_EQ(reader.ring(), expected);
    Bytes answer = {0xFD, 0, 0, 0, 0, 0, 0, 0, 100};
    answer.insert(answer.end(), file.begin(), file.end());
    port.Write(FrameCrc32(answer));
    ToolReplyReader next(FrameKind::kCrc32);
    next.set_expander_relay_whole(true);
    port.ReadInto(next, 41);  // the next check has begun
    EXPECT_EQ(next.ring().size(), 41u);
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 1);
  const std::string out = sim.RestOfOutput();
  EXPECT_EQ(out.rfind("check ok: fetch \"a.gcd\" whole (100 bytes): 1 answer right\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("panel: stopped after 1 of "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/COM5")));
}

TEST_F(IspSimPty, RefusesAPanelWithoutAReadableFolder) {
  const Ended missing = RunToTheEnd(binary_, {"--dir", dir_, "--panel"}, dir_);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "isp-sim: --panel needs --folder DIR\n");
  const Ended unreadable =
      RunToTheEnd(binary_, {"--dir", dir_, "--panel", "--folder", dir_ + "/none"}, dir_);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err.rfind("isp-sim: cannot list " + dir_ + "/none: ", 0), 0u)
      << unreadable.err;
}

// The program's end of the USB emulation socket: the events it sees, gathered as they come.
class EmulatedProgram {
 public:
  explicit EmulatedProgram(const std::string& socket) {
    std::string error;
    backend_ = MakeEmulatedHidBackend(socket, "9.9", &error);
    EXPECT_NE(backend_, nullptr) << error;
  }
  bool connected() const { return backend_ != nullptr; }
  EmulatedHidBackend& backend() { return *backend_; }
  void Disconnect() { backend_.reset(); }

  // Takes events until `done` says the ones so far are enough or the patience runs out.
  template <typename Done>
  void WaitFor(Done done) {
    for (int waited = 0; !done(events_) && waited < kPatienceMs; waited += 20) {
      pollfd p = {backend_->EventFd(), POLLIN, 0};
      poll(&p, 1, 20);
      for (HidEvent& e : backend_->TakeEvents()) events_.push_back(std::move(e));
    }
  }
  std::vector<HidEvent> Take(HidEvent::Kind kind) {
    std::vector<HidEvent> taken;
    std::erase_if(events_, [&](HidEvent& e) {
      if (e.kind != kind) return false;
      taken.push_back(std::move(e));
      return true;
    });
    return taken;
  }
  // Waits for `n` events of `kind` and takes them.
  std::vector<HidEvent> Await(HidEvent::Kind kind, size_t n) {
    WaitFor([&](const std::vector<HidEvent>& events) {
      return size_t(std::count_if(events.begin(), events.end(),
                                  [&](const HidEvent& e) { return e.kind == kind; })) >= n;
    });
    return Take(kind);
  }
  // Sends `payload` to the device in use as a report stream.
  void Send(const Bytes& payload) {
    for (const Report& r : EncodeStream(payload)) {
      std::string text;
      uint32_t code = 0;
      EXPECT_TRUE(backend_->WriteReport(r, &text, &code)) << text;
    }
  }
  // Sends `payload` and gathers the stream the device answers.
  Bytes Exchange(const Bytes& payload) {
    Send(payload);
    return AnswerStream();
  }
  // The payload of the next input stream: its reports' bytes after the sequence, cut to the count.
  Bytes AnswerStream() {
    Bytes stream;
    for (bool last = false; !last;) {
      const std::vector<HidEvent> in = Await(HidEvent::Kind::kInput, 1);
      if (in.empty()) return {};
      for (const HidEvent& e : in) {
        if (e.report.size() < 2) return {};
        stream.insert(stream.end(), e.report.begin() + 2, e.report.end());
        last = last || (e.report[1] & kLastReportBit) != 0;
      }
    }
    if (stream.size() < 2) return {};
    const size_t count = size_t(stream[0]) << 8 | stream[1];
    return count + 2 <= stream.size() ? Bytes(stream.begin() + 2, stream.begin() + 2 + count)
                                      : Bytes{};
  }

 private:
  std::unique_ptr<EmulatedHidBackend> backend_;
  std::vector<HidEvent> events_;
};

class IspSimUsb : public IspSimPty {
 protected:
  void SetUp() override {
    IspSimPty::SetUp();
    unsetenv(kVendorIdVariable);  // isp-sim inherits it: both sides use the product line's ID
    socket_ = dir_ + "/usb.sock";
  }
  std::string socket_;
};

// A device of a report-stream type arrives with what enumeration shows, answers the
// identification in input reports, leaves after the restart command and comes back under the
// same strings, in its bootloader and telling that its programming ended. The program letting go
// of the socket ends the simulator normally with a line for the device.
TEST_F(IspSimUsb, PlaysADeviceThroughItsRestartAndEndsWhenTheProgramLetsGo) {
  // A socket left behind by an earlier run is replaced.
  std::ofstream(socket_) << "stale";
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--usb", "--type", "131", "--socket", socket_}));
  EXPECT_EQ(sim.ready_line(), "ready USB " + socket_ + "\n");
  EmulatedProgram program(socket_);
  ASSERT_TRUE(program.connected());

  std::vector<HidEvent> arrived = program.Await(HidEvent::Kind::kArrival, 1);
  ASSERT_EQ(arrived.size(), 1u);
  const HidDeviceInfo expected = UsbDevice(UsbDeviceSetup::ForCode(131)).Info();
  const HidDeviceInfo& info = arrived[0].info;
  EXPECT_EQ(info.id, 1u);
  EXPECT_EQ(info.vendor_id, kProductVendorId);
  EXPECT_EQ(info.product_id, 131);
  EXPECT_EQ(info.product, expected.product);
  EXPECT_FALSE(info.serial.empty());
  EXPECT_EQ(info.serial, expected.serial);
  EXPECT_EQ(info.manufacturer, expected.manufacturer);
  EXPECT_EQ(info.input_length, kStreamReportLength);
  EXPECT_EQ(info.output_length, kStreamReportLength);

  ASSERT_TRUE(program.backend().Open(1));
  EXPECT_EQ(program.Exchange({'Y'}),
            IdentificationAnswer(UsbDeviceSetup::ForCode(131).bootloader.identity));

  EXPECT_EQ(program.Exchange({0xF4}), Bytes{'+'});
  EXPECT_EQ(program.Await(HidEvent::Kind::kRemoval, 1).size(), 1u);
  arrived = program.Await(HidEvent::Kind::kArrival, 1);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].info.id, 1u);
  EXPECT_EQ(arrived[0].info.product, info.product);
  EXPECT_EQ(arrived[0].info.serial, info.serial);
  ASSERT_TRUE(program.backend().Open(1));
  EXPECT_EQ(program.AnswerStream(), Bytes({'O', 'K', ':', 'E', 'T', 'H'}));
  EXPECT_EQ(program.Exchange({'Y'}),
            IdentificationAnswer(UsbDeviceSetup::ForCode(131).bootloader.identity));

  program.Disconnect();
  const std::string flash_bytes =
      std::to_string(UsbDevice(UsbDeviceSetup::ForCode(131)).bootloader().flash().size());
  EXPECT_EQ(sim.RestOfOutput(), "device 1, type 131: attached, flash as it started (" +
                                    flash_bytes + " of " + flash_bytes +
                                    " bytes erased), version none, 1 restarts\n");
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_))) << "the socket goes with the simulator";
}

// Two identical devices arrive under ids 1 and 2; each answers only its own output, and lines
// the simulator cannot use are passed over.
TEST_F(IspSimUsb, TwoIdenticalDevicesAnswerEachForItself) {
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--usb", "--type", "39", "--socket", socket_, "--count", "2",
                                  "--log", dir_ + "/log.txt"}));
  EmulatedProgram program(socket_);
  ASSERT_TRUE(program.connected());
  const std::vector<HidEvent> arrived = program.Await(HidEvent::Kind::kArrival, 2);
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(arrived[0].info.id, 1u);
  EXPECT_EQ(arrived[1].info.id, 2u);
  const HidDeviceInfo& first = arrived[0].info;
  const HidDeviceInfo& second = arrived[1].info;
  EXPECT_EQ(std::tie(second.vendor_id, second.product_id, second.product, second.serial,
                     second.manufacturer, second.output_length),
            std::tie(first.vendor_id, first.product_id, first.product, first.serial,
                     first.manufacturer, first.output_length));

  // Type 39 takes stuffed frames behind its E1 prefix.
  Bytes stuffed = FrameToolRequest(FrameKind::kStuffed, Bytes{'Y'});
  stuffed.insert(stuffed.begin(), 0xE1);
  ASSERT_TRUE(program.backend().Open(2));
  EXPECT_EQ(program.Exchange(stuffed),
            IdentificationAnswer(UsbDeviceSetup::ForCode(39).bootloader.identity));
  program.Disconnect();
  EXPECT_EQ(sim.Wait(), 0);
  const std::string log = ReadLog();
  EXPECT_NE(log.find(R"(prog>emu  {"op":"output","id":2,"report":"01 80 )"), std::string::npos)
      << log;
  EXPECT_EQ(log.find(R"("op":"output","id":1)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(emu>prog  {"op":"input","id":2,)"), std::string::npos) << log;
}

// Lines the simulator cannot use each leave one note on stderr and change nothing: the device
// still answers the report that follows them.
TEST_F(IspSimUsb, NotesEachUnusableLineAndCarriesOn) {
  IspSim sim;
  const std::string err = dir_ + "/err.txt";
  ASSERT_TRUE(sim.Start(binary_, {"--usb", "--type", "131", "--socket", socket_}, err));
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_.c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The identification as one hand-made stream report: count 1, then 'Y'.
  std::string identify = "01 80 00 01 59";
  for (size_t i = 5; i < kStreamReportLength; ++i) identify += " 00";
  const std::string output = R"({"op":"output","id":1,"report":")" + identify + "\"}\n";
  const std::string lines = output +  // before the hello
                            "not json\n"
                            R"({"op":"hello","program":"isp","version":"1"})"
                            "\r\n"
                            "\n"
                            R"({"op":"output","id":7,"report":"01"})"
                            "\n"
                            R"({"op":"output","id":1,"report":"0180"})"
                            "\n"
                            R"({"op":"output","report":"01"})"
                            "\n"
                            R"({"op":"later","id":1})"
                            "\n" +
                            output;
  ASSERT_EQ(write(fd, lines.data(), lines.size()), ssize_t(lines.size()));
  std::string received;
  for (int waited = 0;
       received.find(R"("op":"input")") == std::string::npos && waited < kPatienceMs;
       waited += 20) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, size_t(n));
  }
  close(fd);
  EXPECT_NE(received.find(R"({"op":"arrive","id":1,)"), std::string::npos) << received;
  const Bytes answer = IdentificationAnswer(UsbDeviceSetup::ForCode(131).bootloader.identity);
  Bytes stream = {0x01, 0x80, 0x00, uint8_t(answer.size())};
  stream.insert(stream.end(), answer.begin(), answer.end());
  EXPECT_NE(received.find(R"({"op":"input","id":1,"report":")" + HexBytes(stream) + " 00"),
            std::string::npos)
      << received;
  EXPECT_EQ(sim.Wait(), 0);
  std::ifstream in(err);
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) notes.push_back(line);
  ASSERT_EQ(notes.size(), 5u) << testing::PrintToString(notes);
  for (const std::string& note : notes) {
    EXPECT_EQ(note.rfind("isp-sim: ignored a line from the program (", 0), 0u) << note;
  }
}

// A payload for the module behind a host: a stuffed frame behind the module's prefix.
Bytes ForModule(const Bytes& payload) {
  Bytes stuffed = FrameToolRequest(FrameKind::kStuffed, payload);
  stuffed.insert(stuffed.begin(), 0xE1);
  return stuffed;
}

// A firmware image of the smallest table-checked memory for `type`, of `version`.
Bytes Image(uint16_t type, const std::string& version, uint64_t seed) {
  pack::ImageShape shape;
  shape.block_size = SizeClassForProfile(1)->block_size;
  shape.seed = seed;
  shape.header = pack::HeaderFields{.format = 5, .type = type, .version = version, .name = "Unit"};
  Bytes image;
  std::string error;
  EXPECT_TRUE(pack::SynthesizeImage(shape, &image, &error)) << error;
  return image;
}

size_t Erased(const Bytes& flash) { return size_t(std::count(flash.begin(), flash.end(), 0xFF)); }

// A host with a module behind it, each holding the image it was given: the host answers the
// plain streams, the module the stuffed ones behind its prefix. The module written and
// restarted programs itself while the host stays on the bus, its status replies settle at 'R'
// with the new version, and the summary tells what each holds against the expected images.
TEST_F(IspSimUsb, PlaysAHostWithItsModuleAndTellsWhatEachHolds) {
  const Bytes host = Image(105, "1.00", 1), old_module = Image(100, "1.02", 2),
              new_module = Image(100, "1.06", 3);
  const std::string host_path = dir_ + "/host.bin", old_path = dir_ + "/old.bin",
                    new_path = dir_ + "/new.bin";
  for (const auto& [path, image] :
       {std::pair{host_path, host}, std::pair{old_path, old_module}, {new_path, new_module}}) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--usb", "--type", "105", "--socket", socket_, "--flash",
                                  host_path, "--expect", host_path, "--companion",
                                  "100:" + old_path + ":programming=3000:expect=" + new_path}));
  EmulatedProgram program(socket_);
  ASSERT_TRUE(program.connected());
  const std::vector<HidEvent> arrived = program.Await(HidEvent::Kind::kArrival, 1);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].info.product_id, 105);
  ASSERT_TRUE(program.backend().Open(1));

  const UsbDeviceSetup host_setup = UsbDeviceSetup::ForCode(105);
  const CompanionSetup module_setup = CompanionSetup::ForCode(100);
  EXPECT_EQ(program.Exchange({'Y'}), IdentificationAnswer(host_setup.bootloader.identity));
  EXPECT_EQ(program.Exchange(ForModule({'Y'})),
            IdentificationAnswer(module_setup.bootloader.identity));
  const Bytes status_request(std::begin(kHidStatusRequest), std::end(kHidStatusRequest));
  const auto status = [&] {
    program.Send(status_request);
    return program.Exchange(ForModule({kHidStatusQuery}));
  };
  EXPECT_EQ(status(), Bytes({'W', '1', '.', '0', '2', 100, 'R'}));

  // The module's whole memory, as the tool writes it.
  const bool new_generation = SerialBootloader(module_setup.bootloader).new_generation();
  EXPECT_EQ(program.Exchange(ForModule({uint8_t(new_generation ? 0x8B : 'k')})), Bytes{'+'});
  const ProfilePages pages = *PagesOfProfile(1);
  for (int page = pages.first_page; page < pages.last_verify; ++page) {
    const PageAddress address = EncodePageAddress(*WriteAddressingOfProfile(1), page);
    Bytes write(1 + address.length + kPageSize);
    write[0] = new_generation ? 0x83 : '#';
    std::copy_n(address.bytes, address.length, write.begin() + 1);
    std::copy_n(new_module.begin() + page * kPageSize, kPageSize,
                write.begin() + 1 + address.length);
    ASSERT_EQ(program.Exchange(ForModule(write)), Bytes{'+'}) << page;
  }
  EXPECT_EQ(program.Exchange(ForModule({0xF4})), Bytes{'+'});
  const Bytes first = status();
  ASSERT_EQ(first.size(), 7u);
  EXPECT_NE(first.back(), 'R');
  Bytes reply = first;
  for (int i = 0; i < 200 && reply.back() != 'R'; ++i) {
    usleep(50'000);
    reply = status();
    ASSERT_EQ(reply.size(), 7u);
  }
  EXPECT_EQ(reply, Bytes({'W', '1', '.', '0', '6', 100, 'R'}));
  EXPECT_EQ(program.Exchange(ForModule({'Y'})),
            IdentificationAnswer(module_setup.bootloader.identity));
  EXPECT_TRUE(program.Take(HidEvent::Kind::kRemoval).empty()) << "the host stays on the bus";

  program.Disconnect();
  Bytes written(new_module.size(), 0xFF);
  std::copy_n(new_module.begin(), pages.last_verify * kPageSize, written.begin());
  EXPECT_EQ(sim.RestOfOutput(),
            "device 1, type 105: attached, flash as it started (" + std::to_string(Erased(host)) +
                " of " + std::to_string(host.size()) +
                " bytes erased), version 1.00, 0 restarts, matches the expected image\n"
                "device 1, module type 100: bootloader, flash changed (" +
                std::to_string(Erased(written)) + " of " + std::to_string(written.size()) +
                " bytes erased), version 1.06, 1 self-programmings, matches the expected image\n");
  EXPECT_EQ(sim.Wait(), 0);
}

// --lose-report N: the device's Nth input report never reaches the program; the next does.
TEST_F(IspSimUsb, LosesTheReportItIsToldToLose) {
  IspSim sim;
  ASSERT_TRUE(sim.Start(binary_, {"--usb", "--type", "131", "--socket", socket_, "--lose-report",
                                  "1", "--log", dir_ + "/log.txt"}));
  EmulatedProgram program(socket_);
  ASSERT_TRUE(program.connected());
  ASSERT_EQ(program.Await(HidEvent::Kind::kArrival, 1).size(), 1u);
  ASSERT_TRUE(program.backend().Open(1));
  program.Send({'Y'});
  EXPECT_EQ(program.Exchange({'Y'}),
            IdentificationAnswer(UsbDeviceSetup::ForCode(131).bootloader.identity));
  program.Disconnect();
  EXPECT_EQ(sim.Wait(), 0);
  const std::string log = ReadLog();
  size_t inputs = 0;
  for (size_t at = log.find(R"("op":"input")"); at != std::string::npos;
       at = log.find(R"("op":"input")", at + 1)) {
    ++inputs;
  }
  EXPECT_EQ(inputs, 1u) << log;
}

// --unplug-after-writes N pulls the device off the bus right after its Nth page write, without
// the answer to it; --no-return keeps it away after its restart. Either way the summary says so.
TEST_F(IspSimUsb, LeavesForGoodWhenUnpluggedOrWhenItDoesNotReturn) {
  const UsbDeviceSetup setup = UsbDeviceSetup::ForCode(165);
  const int profile = setup.bootloader.profile;
  const bool new_generation = SerialBootloader(setup.bootloader).new_generation();
  const auto write = [&](int page) {
    const PageAddress address = EncodePageAddress(*WriteAddressingOfProfile(profile), page);
    Bytes command(1 + address.length + kPageSize, 0x42);
    command[0] = new_generation ? 0x83 : '#';
    std::copy_n(address.bytes, address.length, command.begin() + 1);
    return command;
  };
  {
    IspSim sim;
    ASSERT_TRUE(sim.Start(
        binary_, {"--usb", "--type", "165", "--socket", socket_, "--unplug-after-writes", "2"}));
    EmulatedProgram program(socket_);
    ASSERT_TRUE(program.connected());
    ASSERT_EQ(program.Await(HidEvent::Kind::kArrival, 1).size(), 1u);
    ASSERT_TRUE(program.backend().Open(1));
    EXPECT_EQ(program.Exchange(write(0)), Bytes{'+'});
    program.Send(write(1));
    EXPECT_EQ(program.Await(HidEvent::Kind::kRemoval, 1).size(), 1u);
    EXPECT_TRUE(program.Take(HidEvent::Kind::kInput).empty());
    program.Disconnect();
    const std::string out = sim.RestOfOutput();
    EXPECT_EQ(out.rfind("device 1, type 165: unplugged, flash changed (", 0), 0u) << out;
    EXPECT_NE(out.find(", 0 restarts\n"), std::string::npos) << out;
    EXPECT_EQ(sim.Wait(), 0);
  }
  {
    IspSim sim;
    ASSERT_TRUE(sim.Start(binary_, {"--usb", "--type", "165", "--socket", socket_, "--no-return"}));
    EmulatedProgram program(socket_);
    ASSERT_TRUE(program.connected());
    ASSERT_EQ(program.Await(HidEvent::Kind::kArrival, 1).size(), 1u);
    ASSERT_TRUE(program.backend().Open(1));
    EXPECT_EQ(program.Exchange({0xF4}), Bytes{'+'});
    EXPECT_EQ(program.Await(HidEvent::Kind::kRemoval, 1).size(), 1u);
    // Longer than a returning device stays away.
    usleep((setup.back_after_ms + 1000) * 1000);
    program.WaitFor([](const std::vector<HidEvent>&) { return true; });
    EXPECT_TRUE(program.Take(HidEvent::Kind::kArrival).empty());
    program.Disconnect();
    const std::string out = sim.RestOfOutput();
    EXPECT_EQ(out.rfind("device 1, type 165: away, flash as it started (", 0), 0u) << out;
    EXPECT_NE(out.find(", 1 restarts\n"), std::string::npos) << out;
    EXPECT_EQ(sim.Wait(), 0);
  }
}

// What cannot be played is refused with one line and exit code 1, before any socket.
TEST_F(IspSimUsb, RefusesAModuleItCannotPlayWithOneLine) {
  const std::string image = dir_ + "/m.bin";
  std::ofstream(image) << "firmware";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"--type", "131", "--companion", "100:" + image},
                "isp-sim: --companion: type 131 carries no module\n"},
           Case{{"--type", "105", "--companion", "105:" + image},
                "isp-sim: --companion 105:" + image + ": the module's type is 100, 308 or 39\n"},
           Case{{"--type", "105", "--companion", "100:" + dir_ + "/none.bin"},
                "isp-sim: cannot read the image " + dir_ + "/none.bin\n"},
       }) {
    std::vector<std::string> args = {"--usb", "--socket", socket_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Ended ended = RunToTheEnd(binary_, args, dir_);
    EXPECT_EQ(ended.status, 1) << c.err;
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, c.err);
    EXPECT_FALSE(fs::exists(socket_));
  }
}

TEST_F(IspSimUsb, RefusesATypeThatIsNotAUsbDeviceWithOneLine) {
  const Ended ended = RunToTheEnd(binary_, {"--usb", "--type", "57", "--socket", socket_}, dir_);
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(ended.err, "isp-sim: --type 57: not a device type served over USB HID\n");
  EXPECT_FALSE(fs::exists(socket_));
}

}  // namespace
}  // namespace isp::sim
