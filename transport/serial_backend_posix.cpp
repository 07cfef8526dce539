#include "transport/serial_backend_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The descriptor of the port open now (at most one per process is held for a run), so that a
// program on its way out by a signal can still clear the exclusive mark.
std::atomic<int> g_open_port_fd{-1};

// The fault of a system error code. `opening`: the code came from opening the port; otherwise
// the port was open, and a device that answers no more has gone away.
PortFault FaultOf(int code, bool opening) {
  switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return opening ? PortFault::kNoSuchPort : PortFault::kGone;
    case EACCES:
    case EPERM:
      return PortFault::kPermission;
    case EBUSY:
      return PortFault::kBusy;
    case ENOTTY:
    case EISDIR:
    case ENOTDIR:
      return PortFault::kNotSerial;
    case EIO:
    case EBADF:
    case EPIPE:
      return opening ? PortFault::kOther : PortFault::kGone;
    default:
      return PortFault::kOther;
  }
}

}  // namespace

void ReleaseOpenPortNow() {
  const int fd = g_open_port_fd.exchange(-1);
  if (fd < 0) return;
  ::ioctl(fd, TIOCNXCL);
  ::close(fd);
}

std::string PosixSerialBackend::DevicePath(const std::string& name) const {
  const std::string path = device_dir_ + "/" + name;
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
}

void PosixSerialBackend::Fail(uint32_t code, bool opening) {
  // Every read of an open port notes its success: nothing to do while nothing failed before.
  if (code == 0 && last_error_ == 0 && !last_port_error_) return;
  last_error_ = code;
  last_port_error_.fault = code == 0 ? PortFault::kNone : FaultOf(int(code), opening);
  last_port_error_.os_code = code;
  last_port_error_.os_text = code == 0 ? std::string() : std::string(std::strerror(int(code)));
  if (code != 0 && opening) last_port_error_.path.clear();
}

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
  Fail(0, true);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      baud == 0) {
    Fail(EINVAL, true);
    last_port_error_.fault = name.empty() || baud == 0 ? PortFault::kOther : PortFault::kNoSuchPort;
    return false;
  }
  const std::string path = device_dir_ + "/" + name;
  // What the errors below say: the port's own file where the name is a link to it.
  auto fail = [&](uint32_t code) {
    Fail(code, true);
    last_port_error_.path = DevicePath(name);
    return false;
  };
  Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(uint32_t(errno));
  if (!::isatty(fd.get())) return fail(ENOTTY);
  // Exclusive use: refuse a port that another holder keeps exclusive (a privileged opener gets
  // past TIOCEXCL, so ask for the flag as well), lock it against other openers of this kind, and
  // make it exclusive for everyone else.
#ifdef TIOCGEXCL
  int exclusive = 0;
  if (::ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return fail(EBUSY);
#endif
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? EBUSY : uint32_t(errno));
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return fail(uint32_t(errno));
  if (!Configure(fd.get(), baud, parity)) {
    const uint32_t code = last_error_ != 0 ? last_error_ : EINVAL;
    ::ioctl(fd.get(), TIOCNXCL);
    return fail(code);
  }
  fd_ = std::move(fd);
  g_open_port_fd.store(fd_.get());
  open_name_ = name;
  SetDtr(false);
  SetRts(false);
  Fail(0, true);
  last_port_error_.path = DevicePath(name);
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
  // A signal handler may have let it go already: only the holder of the note closes it.
  int expected = fd_.get();
  if (g_open_port_fd.compare_exchange_strong(expected, -1)) {
    ::ioctl(fd_.get(), TIOCNXCL);
    fd_.reset();
  } else {
    fd_.release();
  }
}

ReadResult PosixSerialBackend::ReadByte(uint8_t* byte) {
  if (fd_.get() < 0) {
    Fail(EBADF, false);
    return ReadResult::kError;
  }
  for (;;) {
    ssize_t n = ::read(fd_.get(), byte, 1);
    if (n == 1) {
      Fail(0, false);
      return ReadResult::kByte;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Fail(0, false);
      return ReadResult::kEmpty;
    }
    // End of file: the other side hung up.
    Fail(n == 0 ? EIO : uint32_t(errno), false);
    return ReadResult::kError;
  }
}

void PosixSerialBackend::Write(std::span<const uint8_t> bytes) {
  if (fd_.get() < 0) {
    Fail(EBADF, false);
    return;
  }
  Fail(0, false);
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
        Fail(ETIMEDOUT, false);
        return;
      }
      if (ready < 0) {
        Fail(uint32_t(errno), false);
        return;
      }
      continue;  // writable, or an error that the next write reports
    }
    Fail(n < 0 ? uint32_t(errno) : EIO, false);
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
