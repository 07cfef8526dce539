#include "transport/serial_backend_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace isp {

namespace {

constexpr const char* kDefaultDeviceDir = "/dev";
constexpr const char* kDeviceDirVariable = "ISP_DEVICE_DIR";
// A write that makes no progress for this long is given up.
constexpr int kWriteStallMs = 5000;

// Rates with a termios constant. Others need the kernel's arbitrary-rate interface.
struct StandardRate {
  uint32_t baud;
  speed_t constant;
};
constexpr StandardRate kStandardRates[] = {
    {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200},
    {9600, B9600},     {4800, B4800},   {2400, B2400},   {1200, B1200},
};

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                           defined(__arm__) || defined(__riscv))
#define ISP_HAVE_TERMIOS2 1
// The kernel's struct termios2 (asm-generic layout). Its header cannot be included beside
// <termios.h>, whose struct termios it redefines.
struct KernelTermios2 {
  uint32_t c_iflag;
  uint32_t c_oflag;
  uint32_t c_cflag;
  uint32_t c_lflag;
  uint8_t c_line;
  uint8_t c_cc[19];
  uint32_t c_ispeed;
  uint32_t c_ospeed;
};
static_assert(sizeof(KernelTermios2) == 44);
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr uint32_t kBaudMask = 0010017;   // CBAUD
constexpr uint32_t kBaudOther = 0010000;  // BOTHER: the rate is in c_ispeed / c_ospeed
#endif

bool IsComName(std::string_view name) {
  if (name.size() <= 3 || name.substr(0, 3) != "COM") return false;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Whether a ttyS* device has a UART behind it. The kernel creates these nodes for every possible
// port; those without hardware report the type "unknown" (0). The sysfs attribute answers without
// opening the device (opening a tty raises its modem lines); the driver is asked where there is
// no sysfs entry.
bool HasUart(const std::string& path) {
#ifdef __linux__
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (!ec) {
    std::ifstream type_file("/sys/class/tty/" + real.filename().string() + "/type");
    int type = -1;
    if (type_file >> type) return type != PORT_UNKNOWN;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct serial_struct info {};
  bool uart = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
  ::close(fd);
  return uart;
#else
  return IsCharDevice(path);
#endif
}

// Sets a rate that has no termios constant. False when the kernel cannot.
bool SetArbitraryRate(int fd, uint32_t baud) {
#ifdef ISP_HAVE_TERMIOS2
  KernelTermios2 tio{};
  if (::ioctl(fd, kGetTermios2, &tio) != 0) return false;
  tio.c_cflag = (tio.c_cflag & ~(kBaudMask | (kBaudMask << 16))) | kBaudOther | (kBaudOther << 16);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  if (::ioctl(fd, kSetTermios2, &tio) != 0) return false;
  KernelTermios2 check{};
  return ::ioctl(fd, kGetTermios2, &check) == 0 && check.c_ospeed == baud;
#else
  errno = EINVAL;
  return false;
#endif
}

}  // namespace

PosixSerialBackend::Fd& PosixSerialBackend::Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void PosixSerialBackend::Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

PosixSerialBackend::PosixSerialBackend() {
  const char* dir = std::getenv(kDeviceDirVariable);
  device_dir_ = (dir != nullptr && *dir != '\0') ? dir : kDefaultDeviceDir;
}

PosixSerialBackend::PosixSerialBackend(std::string device_dir)
    : device_dir_(std::move(device_dir)) {}

PosixSerialBackend::~PosixSerialBackend() { Close(); }

std::vector<std::string> PosixSerialBackend::ListPorts() {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(device_dir_, ec);
  if (ec) return names;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    std::string path = device_dir_ + "/" + name;
    bool listed = false;
    if (IsComName(name) || StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") ||
        StartsWith(name, "ttyAMA")) {
      listed = IsCharDevice(path);
    } else if (StartsWith(name, "ttyS")) {
      listed = IsCharDevice(path) && HasUart(path);
    }
    if (listed) names.push_back(std::move(name));
  }
  return names;
}

bool PosixSerialBackend::Open(const std::string& name, uint32_t baud, Parity parity) {
  Close();
  last_error_ = 0;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      baud == 0) {
    last_error_ = EINVAL;
    return false;
  }
  const std::string path = device_dir_ + "/" + name;
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    last_error_ = uint32_t(errno);
    return false;
  }
  if (!::isatty(fd.get())) {
    last_error_ = ENOTTY;
    return false;
  }
  // Exclusive use: refuse a port that another holder keeps exclusive (a privileged opener gets
  // past TIOCEXCL, so ask for the flag as well), lock it against other openers of this kind, and
  // make it exclusive for everyone else.
#ifdef TIOCGEXCL
  int exclusive = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    last_error_ = EBUSY;
    return false;
  }
#endif
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    last_error_ = errno == EWOULDBLOCK ? EBUSY : uint32_t(errno);
    return false;
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) {
    last_error_ = uint32_t(errno);
    return false;
  }
  if (!Configure(fd.get(), baud, parity)) {
    if (last_error_ == 0) last_error_ = EINVAL;
    ::ioctl(fd.get(), TIOCNXCL);
    return false;
  }
  fd_ = std::move(fd);
  SetDtr(false);
  SetRts(false);
  last_error_ = 0;
  return true;
}

bool PosixSerialBackend::Configure(int fd, uint32_t baud, Parity parity) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    last_error_ = uint32_t(errno);
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNPAR | PARMRK);
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  if (parity == Parity::kEven) tio.c_cflag |= PARENB;
  if (parity == Parity::kOdd) tio.c_cflag |= PARENB | PARODD;
  // With O_NONBLOCK and VMIN 1 an empty queue reads as EAGAIN, and 0 means the line hung up
  // (with VMIN 0 both would read as 0).
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;

  const StandardRate* standard = nullptr;
  for (const StandardRate& rate : kStandardRates) {
    if (rate.baud == baud) standard = &rate;
  }
  // Other rates first get a placeholder constant, then their exact value.
  speed_t constant = standard != nullptr ? standard->constant : B38400;
  if (::cfsetispeed(&tio, constant) != 0 || ::cfsetospeed(&tio, constant) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    last_error_ = uint32_t(errno);
    return false;
  }
  if (standard == nullptr && !SetArbitraryRate(fd, baud)) {
    last_error_ = errno != 0 ? uint32_t(errno) : EINVAL;
    return false;
  }
  // A port opens with nothing received, whatever arrived while nobody held it. The output queue
  // is left alone: a port's close has sent what was written before it, and on a pseudo-terminal
  // that queue is the other side's input, where bytes written just before a reopen still wait.
  ::tcflush(fd, TCIFLUSH);
  return true;
}

void PosixSerialBackend::Close() {
  if (fd_.get() < 0) return;
  ::ioctl(fd_.get(), TIOCNXCL);
  fd_.reset();
}

ReadResult PosixSerialBackend::ReadByte(uint8_t* byte) {
  if (fd_.get() < 0) {
    last_error_ = EBADF;
    return ReadResult::kError;
  }
  for (;;) {
    ssize_t n = ::read(fd_.get(), byte, 1);
    if (n == 1) {
      last_error_ = 0;
      return ReadResult::kByte;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      last_error_ = 0;
      return ReadResult::kEmpty;
    }
    // End of file: the other side hung up.
    last_error_ = n == 0 ? EIO : uint32_t(errno);
    return ReadResult::kError;
  }
}

void PosixSerialBackend::Write(std::span<const uint8_t> bytes) {
  if (fd_.get() < 0) {
    last_error_ = EBADF;
    return;
  }
  last_error_ = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_.get(), POLLOUT, 0};
      int ready = ::poll(&p, 1, kWriteStallMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        last_error_ = ETIMEDOUT;
        return;
      }
      if (ready < 0) {
        last_error_ = uint32_t(errno);
        return;
      }
      continue;  // writable, or an error that the next write reports
    }
    last_error_ = n < 0 ? uint32_t(errno) : EIO;
    return;
  }
}

void PosixSerialBackend::SetModemLine(int line, bool on) {
  if (fd_.get() < 0) return;
  if (::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
    // A pseudo-terminal has no modem lines: nothing to do there.
    last_error_ = (errno == ENOTTY || errno == EINVAL) ? 0 : uint32_t(errno);
    return;
  }
  last_error_ = 0;
}

void PosixSerialBackend::SetDtr(bool on) { SetModemLine(TIOCM_DTR, on); }

void PosixSerialBackend::SetRts(bool on) { SetModemLine(TIOCM_RTS, on); }

bool PosixSerialBackend::GetCts() {
  if (fd_.get() < 0) return false;
  int lines = 0;
  if (::ioctl(fd_.get(), TIOCMGET, &lines) != 0) {
    last_error_ = (errno == ENOTTY || errno == EINVAL) ? 0 : uint32_t(errno);
    return false;
  }
  return (lines & TIOCM_CTS) != 0;
}

bool PosixSerialBackend::WaitReadable(uint32_t timeout_ms) {
  if (fd_.get() < 0) return false;
  int timeout = timeout_ms > uint32_t(INT32_MAX) ? INT32_MAX : int(timeout_ms);
  pollfd p{fd_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return (p.revents & POLLIN) != 0;
  // Hung up: true only while bytes that arrived before are still there to read.
  int waiting = 0;
  if ((p.revents & POLLNVAL) == 0 && ::ioctl(fd_.get(), FIONREAD, &waiting) == 0 && waiting > 0) {
    return true;
  }
  ::poll(nullptr, 0, timeout);
  return false;
}

uint32_t TerminalBaud(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return 0;
  speed_t speed = ::cfgetospeed(&tio);
  for (const StandardRate& rate : kStandardRates) {
    if (rate.constant == speed) return rate.baud;
  }
#ifdef ISP_HAVE_TERMIOS2
  KernelTermios2 tio2{};
  if ((tio.c_cflag & kBaudMask) == kBaudOther && ::ioctl(fd, kGetTermios2, &tio2) == 0) {
    return tio2.c_ospeed;
  }
#endif
  return 0;
}

std::unique_ptr<SerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<PosixSerialBackend>();
}

}  // namespace isp
