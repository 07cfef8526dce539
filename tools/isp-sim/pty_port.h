// The simulated device's end of a serial port: a pseudo-terminal whose slave side is linked into
// a device folder as COM<n>. The port can go away and come back as a new one, as a USB-serial
// port does while its device restarts: the tool's open handle then reads a hang-up, the name
// leaves the folder, and later names a fresh pseudo-terminal.
#pragma once

#include <string>

#include "sim/sim_device.h"

namespace isp::sim {

class PtyPort {
 public:
  // `link_path` is DIR/COM<n>.
  explicit PtyPort(std::string link_path) : link_path_(std::move(link_path)) {}
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  ~PtyPort() { Remove(); }

  // Makes a pseudo-terminal and links `link_path` to its slave. A stale link is replaced, but
  // never a file that is not a link. False with `error` set when either step fails.
  bool Create(std::string* error);
  // Closes the pseudo-terminal (whoever holds the slave reads a hang-up) and removes the link
  // when it is still ours.
  void Remove();

  bool present() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // The line as the tool set it on the slave. A pseudo-terminal clears the parity-enable bit
  // whatever the tool asks for, so even parity reads as none; odd parity keeps its PARODD bit.
  LineSettings Line(bool open) const;

 private:
  std::string link_path_;
  std::string slave_path_;
  int master_ = -1;
};

// "open 57600 N", or "closed".
std::string DescribeLine(const LineSettings& line);
bool SameLine(const LineSettings& a, const LineSettings& b);

}  // namespace isp::sim
