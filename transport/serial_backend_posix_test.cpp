/*
 * Tests the POSIX serial backend and SerialPort against a pseudo-terminal, with the test acting as
 * the device on the master side. The fixture makes a temporary folder holding a COM7 link to the
 * slave, and each test builds its backend on that folder. The cases cover port listing, refusing
 * paths that are not terminals, passing all 256 byte values, line settings, a single holder,
 * WaitReadable timing, a vanished device, and SerialPort's buffered writes and RSclear. TearDown
 * closes the master and removes the folder.
 */
#include "transport/serial_backend_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal whose slave is reachable as COM7 in a temporary device folder; the test plays
// the device on the master side.
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array and
    // dir_ is read from it only after the call.
    char pattern[] = "/tmp/isp-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // O_NONBLOCK means a read on the master never waits; MasterRead waits with poll instead.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master_, 0) << std::strerror(errno);
    // The slave path from ptsname can be opened only after grantpt and unlockpt succeed.
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    const char* slave = ::ptsname(master_);
    ASSERT_NE(slave, nullptr);
    // The backend reaches the slave only through this link, which the listing test expects to be
    // the one port found.
    fs::create_symlink(slave, dir_ / "COM7");
  }

  void TearDown() override {
    CloseMaster();
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  // The vanished-device test calls this while the port is open; the slave then sees a hangup.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void MasterWrite(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // Reads up to `count` bytes from the master, waiting at most 5 s for each piece.
  std::vector<uint8_t> MasterRead(size_t count) {
    std::vector<uint8_t> got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      // A poll timeout or error ends the loop early, so the result can be shorter than count and
      // the comparison in the test fails.
      if (::poll(&p, 1, 5000) <= 0) break;
      uint8_t buffer[4096];
      // Reading no more than is still missing leaves any later bytes in the pty.
      ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Reads everything the backend holds, waiting up to 5 s for `count` bytes.
  std::vector<uint8_t> BackendRead(PosixSerialBackend& backend, size_t count) {
    std::vector<uint8_t> got;
    // Each wake drains bytes until ReadByte stops returning kByte; the loop ends once count bytes
    // have come or a 5 s wait sees nothing.
    while (got.size() < count && backend.WaitReadable(5000)) {
      uint8_t b;
      while (backend.ReadByte(&b) == ReadResult::kByte) got.push_back(b);
    }
    return got;
  }

  fs::path dir_;
  int master_ = -1;
};

// Values 0 through 255 in order, so any byte the terminal layer changes, adds or swallows shows up
// as a mismatch.
std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
  return bytes;
}

// Of the names made here, COM8 leads nowhere, COM9 is a plain file, and COMX, console and ttyUSB0
// do not have the COM<n> form, so only COM7 is listed.
TEST_F(PtyPortTest, ListsComLinksThatLeadToADevice) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "COM8");  // dangling
  std::ofstream(dir_ / "COM9") << "a file";
  std::ofstream(dir_ / "ttyUSB0") << "a file";
  fs::create_symlink("/dev/null", dir_ / "COMX");  // not COM<n>
  fs::create_symlink("/dev/null", dir_ / "console");

  PosixSerialBackend backend(dir_.string());
  EXPECT_EQ(backend.ListPorts(), std::vector<std::string>{"COM7"});

  // The folder comes from the environment when none is given.
  ::setenv("ISP_DEVICE_DIR", dir_.c_str(), 1);
  // The variable is unset right after construction yet device_dir still reports it, so the folder
  // is taken when the backend is built.
  PosixSerialBackend from_environment;
  ::unsetenv("ISP_DEVICE_DIR");
  EXPECT_EQ(from_environment.device_dir(), dir_.string());
  EXPECT_EQ(from_environment.ListPorts(), std::vector<std::string>{"COM7"});
  // With no folder given and no variable set, the folder is /dev.
  EXPECT_EQ(PosixSerialBackend().device_dir(), "/dev");
}

TEST_F(PtyPortTest, RefusesWhatIsNotATerminalPort) {
  std::ofstream(dir_ / "COM9") << "a file";
  fs::create_directory(dir_ / "COM8");
  fs::create_symlink("/dev/null", dir_ / "COM6");
  fs::create_symlink(dir_ / "gone", dir_ / "COM4");  // a link to a device that was unplugged
  struct Case {
    const char* name;
    uint32_t error;
    PortFault fault;
    std::string path;  // what the error names
  };
  // A file and a directory are not terminals; a link to /dev/null names its target in the error; a
  // missing name and a dangling link give ENOENT with the link path; a name with a path part is
  // refused with no path; an empty name is kOther.
  const Case cases[] = {
      {"COM9", ENOTTY, PortFault::kNotSerial, (dir_ / "COM9").string()},
      {"COM8", EISDIR, PortFault::kNotSerial, (dir_ / "COM8").string()},
      {"COM6", ENOTTY, PortFault::kNotSerial, "/dev/null"},
      {"COM5", ENOENT, PortFault::kNoSuchPort, (dir_ / "COM5").string()},
      {"COM4", ENOENT, PortFault::kNoSuchPort, (dir_ / "COM4").string()},
      {"../COM7", EINVAL, PortFault::kNoSuchPort, ""},
      {"", EINVAL, PortFault::kOther, ""},
  };
  PosixSerialBackend backend(dir_.string());
  for (const Case& c : cases) {
    // Every refused Open must leave the backend closed.
    EXPECT_FALSE(backend.Open(c.name, 9600, Parity::kNone)) << c.name;
    EXPECT_EQ(backend.LastErrorCode(), c.error) << c.name;
    const PortError error = backend.LastPortError();
    EXPECT_EQ(error.fault, c.fault) << c.name;
    EXPECT_EQ(error.path, c.path) << c.name;
    EXPECT_FALSE(backend.IsOpen());
  }
}

TEST_F(PtyPortTest, CarriesEveryByteValueBothWaysAndNeverBlocksARead) {
  PosixSerialBackend backend(dir_.string());
  ASSERT_TRUE(backend.Open("COM7", 19200, Parity::kNone)) << backend.LastErrorCode();
  uint8_t b;
  // Nothing has arrived yet, so ReadByte must return kEmpty at once instead of waiting.
  EXPECT_EQ(backend.ReadByte(&b), ReadResult::kEmpty);

  // A pseudo-terminal has no modem lines: asking for them is no error.
  backend.SetDtr(true);
  backend.SetRts(true);
  EXPECT_EQ(backend.LastErrorCode(), 0u);

  MasterWrite(AllByteValues());
  EXPECT_EQ(BackendRead(backend, 256), AllByteValues());
  EXPECT_EQ(backend.ReadByte(&b), ReadResult::kEmpty);

  backend.Write(AllByteValues());
  EXPECT_EQ(backend.LastErrorCode(), 0u);
  EXPECT_EQ(MasterRead(256), AllByteValues());
}

TEST_F(PtyPortTest, ReopensAtTheRequestedSpeedAndParity) {
  struct Case {
    uint32_t baud;
    Parity parity;
  };
  // 28800 and 6400 have no termios constant.
  const Case cases[] = {{115200, Parity::kNone}, {4800, Parity::kEven}, {9600, Parity::kOdd},
                        {28800, Parity::kNone},  {6400, Parity::kEven}, {1200, Parity::kNone}};
  PosixSerialBackend backend(dir_.string());
  // Every pass reopens the same backend, so each open must replace the previous settings; the list
  // ends on 1200 for the check after the loop.
  for (const Case& c : cases) {
    ASSERT_TRUE(backend.Open("COM7", c.baud, c.parity)) << c.baud;
    // On Linux the master reads the slave's settings. The pty driver itself forces 8 data bits
    // and drops PARENB (it has no parity), so only PARODD tells the parity apart here.
    termios tio{};
    ASSERT_EQ(::tcgetattr(master_, &tio), 0);
    // The speed read back is compared as a number, which also covers 28800 and 6400.
    EXPECT_EQ(TerminalBaud(master_), c.baud);
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.parity == Parity::kOdd) << c.baud;
    // One stop bit, no hardware flow control, modem status ignored through CLOCAL, and no XON/XOFF
    // on input or output.
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  }
  termios tio{};
  ASSERT_EQ(::tcgetattr(master_, &tio), 0);
  // cfgetospeed gives the termios constant, so the last open's 1200 is compared with B1200.
  EXPECT_EQ(::cfgetospeed(&tio), speed_t(B1200));
}

TEST_F(PtyPortTest, OnlyOneHolderAtATime) {
  PosixSerialBackend first(dir_.string());
  PosixSerialBackend second(dir_.string());
  ASSERT_TRUE(first.Open("COM7", 9600, Parity::kNone));
  // A second backend is refused with EBUSY while the first holds the port; once the first closes,
  // the hold moves to the second and the first is now refused.
  EXPECT_FALSE(second.Open("COM7", 9600, Parity::kNone));
  EXPECT_EQ(second.LastErrorCode(), uint32_t(EBUSY));
  EXPECT_EQ(second.LastPortError().fault, PortFault::kBusy);
  EXPECT_FALSE(second.IsOpen());

  first.Close();
  EXPECT_TRUE(second.Open("COM7", 9600, Parity::kNone));
  EXPECT_FALSE(first.Open("COM7", 9600, Parity::kNone));
}

TEST_F(PtyPortTest, WaitReadableWakesForAByteAndGivesUpWhenSilent) {
  PosixSerialBackend backend(dir_.string());
  ASSERT_TRUE(backend.Open("COM7", 9600, Parity::kNone));
  // Nothing is written, so the 30 ms wait ends false.
  EXPECT_FALSE(backend.WaitReadable(30));

  // The byte arrives after about 20 ms, so the 10 s wait must return when it lands rather than at
  // its bound.
  std::thread device([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint8_t byte = '?';
    (void)::write(master_, &byte, 1);
  });
  bool readable = backend.WaitReadable(10000);
  // Joining before the checks makes sure the write has finished.
  device.join();
  EXPECT_TRUE(readable);
  uint8_t b = 0;
  EXPECT_EQ(backend.ReadByte(&b), ReadResult::kByte);
  EXPECT_EQ(b, '?');

  backend.Close();
  EXPECT_FALSE(backend.WaitReadable(10000));  // closed: at once
}

TEST_F(PtyPortTest, AVanishedDeviceGivesReadErrorsWithoutHanging) {
  VirtualClock clock;
  ScriptedOperator op;
  PosixSerialBackend backend(dir_.string());
  SerialPort port(backend, clock, op);
  port.SelectedPort = "COM7";
  // Divisor 1 opens COM7 at kBaseBaud itself, without parity.
  ASSERT_TRUE(port.RSinit(1, 'N'));

  CloseMaster();
  uint8_t b;
  // After the hangup the backend's read reports kError with a nonzero code and the kGone fault;
  // SerialPort then passes on the same fault.
  EXPECT_EQ(backend.ReadByte(&b), ReadResult::kError);
  EXPECT_NE(backend.LastErrorCode(), 0u);
  EXPECT_EQ(backend.LastPortError().fault, PortFault::kGone);
  EXPECT_FALSE(port.RSread(&b));
  EXPECT_NE(port.LastError, 0u);
  EXPECT_EQ(port.LastPortError().fault, PortFault::kGone);
  EXPECT_EQ(DescribePortError("COM7", port.LastPortError()), "COM7: the device went away");
  EXPECT_TRUE(port.IsOpen());  // the caller decides to close

  // A vanished device must not make the wait report data; the write afterwards also leaves a
  // nonzero code before RSdone closes the port.
  EXPECT_FALSE(backend.WaitReadable(20));
  port.RSwrite("still there?");
  EXPECT_NE(backend.LastErrorCode(), 0u);
  port.RSdone();
}

TEST_F(PtyPortTest, SerialPortDeliversBuffered1500BytesComplete) {
  RealClock clock;
  ScriptedOperator op;
  PosixSerialBackend backend(dir_.string());
  SerialPort port(backend, clock, op);
  port.SelectedPort = "COM7";
  ASSERT_TRUE(port.RSinit(1, 'N'));

  std::vector<uint8_t> bytes(1500);
  // i * 13 + 1 wraps modulo 256, giving 1, 14, 27, ... so neighbouring bytes differ.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
  // Fifteen chunks of 100 go through RSadd, which may flush on its own when its buffer fills;
  // RSflush sends the rest, and the master must see all 1500 bytes in order.
  for (size_t at = 0; at < bytes.size(); at += 100) {
    port.RSadd(std::span(bytes).subspan(at, 100));
  }
  port.RSflush();
  EXPECT_EQ(MasterRead(bytes.size()), bytes);

  // And the other way, through RSread after RSclear has discarded what came before.
  MasterWrite({1, 2, 3});
  port.RSclear(50);
  MasterWrite({0x55});
  ASSERT_TRUE(port.WaitReadable(5000));
  uint8_t b = 0;
  EXPECT_TRUE(port.RSread(&b));
  EXPECT_EQ(b, 0x55);
  EXPECT_EQ(port.LastError, 0u);
}

}  // namespace
}  // namespace isp
