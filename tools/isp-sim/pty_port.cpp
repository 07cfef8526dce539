/*
 * Creates the simulated device's pseudo-terminal, links its slave into the device folder, and
 * later closes it and takes the link away again; it also reads back the line the tool set on the
 * slave. Create first calls Remove, so each call leaves exactly one fresh pseudo-terminal. Remove
 * keys on `slave_path_`, recorded by Create, and leaves a link that now points elsewhere. Line and
 * the two free functions let a caller notice when the tool changes the line.
 */
#include "tools/isp-sim/pty_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "transport/serial_backend_posix.h"

namespace isp::sim {
bool PtyPort::Create(std::string* error) {
  // Drops a pseudo-terminal this object already holds, so a second Create replaces the port.
  Remove();
  const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  char name[128];
  // The chain stops at the first call that fails, so `errno` below comes from that call.
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  termios raw;
  if (tcgetattr(fd, &raw) != 0) {
    *error = std::string("tcgetattr: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  cfmakeraw(&raw);
  // Raw mode passes the tool's bytes through unchanged, with no echo or line editing; the result
  // is not checked.
  tcsetattr(fd, TCSANOW, &raw);
  // Open and close the slave once: from then on the master reports a hang-up exactly while no
  // one has the slave open, which tells when the tool opens and closes the port.
  const int slave = open(name, O_RDWR | O_NOCTTY);
  if (slave >= 0) close(slave);

  struct stat st;
  if (lstat(link_path_.c_str(), &st) == 0) {
    // Only a symbolic link is ever unlinked; a regular file or folder at that path stops Create.
    if (!S_ISLNK(st.st_mode)) {
      *error = link_path_ + " exists and is not a link";
      close(fd);
      return false;
    }
    unlink(link_path_.c_str());
  }
  if (symlink(name, link_path_.c_str()) != 0) {
    *error = "cannot link " + link_path_ + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  master_ = fd;
  // Kept so that Remove unlinks the link only while it still names this slave.
  slave_path_ = name;
  return true;
}

void PtyPort::Remove() {
  if (master_ < 0) return;
  char target[512];
  // readlink does not terminate the text, so `n` gives the length; a target long enough to be cut
  // short cannot equal the recorded slave path.
  const ssize_t n = readlink(link_path_.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, size_t(n)) == slave_path_) unlink(link_path_.c_str());
  close(master_);
  master_ = -1;
}

LineSettings PtyPort::Line(bool open) const {
  LineSettings line;
  line.open = open && master_ >= 0;
  termios t;
  if (!line.open || tcgetattr(master_, &t) != 0) return line;
  line.baud = TerminalBaud(master_);  // the exact rate, also one without a termios constant
  // PARODD is tested before PARENB so odd parity is still seen when the enable bit reads clear.
  line.parity = (t.c_cflag & PARODD)   ? Parity::kOdd
                : (t.c_cflag & PARENB) ? Parity::kEven
                                       : Parity::kNone;
  return line;
}

std::string DescribeLine(const LineSettings& line) {
  if (!line.open) return "closed";
  // For example, 57600 baud with odd parity gives "open 57600 O".
  const char parity = line.parity == Parity::kOdd ? 'O' : line.parity == Parity::kEven ? 'E' : 'N';
  return "open " + std::to_string(line.baud) + " " + parity;
}

bool SameLine(const LineSettings& a, const LineSettings& b) {
  return a.open == b.open && a.baud == b.baud && a.parity == b.parity;
}

}  // namespace isp::sim
