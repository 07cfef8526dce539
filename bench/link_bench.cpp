// The link on a real pseudo-terminal, against the simulated device program:
//  1. the CPU time of a 10-second LinkWait, as a share of the wall time (it must sleep, not spin);
//  2. one 128-byte page command and its '+' answer through the link, against the same bytes
//     written and the answer read with bare write(2)/poll(2)/read(2) on the same pty.
//
//   bench_link [--wait-seconds S] [--exchanges N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "link/testing/fake_line.h"
#include "base/clock.h"
#include "transport/serial_backend_posix.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Starts isp-sim on `dir` as COM<port> for `type`; waits for its "ready" line.
pid_t StartSim(const std::string& dir, int port, int type) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string p = std::to_string(port), t = std::to_string(type);
    execl(ISP_SIM_PATH, ISP_SIM_PATH, "--dir", dir.c_str(), "--port", p.c_str(), "--type",
          t.c_str(), "--frames-only", "--no-uart-timing", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char line[256] = {};
  size_t n = 0;
  while (n < sizeof line - 1 && read(out[0], line + n, 1) == 1 && line[n] != '\n') ++n;
  close(out[0]);
  if (std::strncmp(line, "ready", 5) != 0) {
    std::fprintf(stderr, "isp-sim did not start: %s\n", line);
    return -1;
  }
  return pid;
}

// The bytes the link writes for one command, captured on a recording line.
std::vector<uint8_t> FrameOf(const std::vector<uint8_t>& payload, uint16_t code) {
  isp::VirtualClock clock;
  isp::testing::FakeLine line(clock);
  isp::ScriptedOperator op;
  isp::SerialPort port(line, clock, op);
  port.SelectedPort = "COM1";
  port.RSinit(1, 'N');
  isp::LinkState state;
  state.DeviceTypeCode = code;
  isp::LinkOptions options{.LinkChoice = 1};
  isp::Link link(state, options, port, clock, op);
  link.LinkSendCommand(payload, 0);
  return line.Written();
}

}  // namespace

int main(int argc, char** argv) {
  int wait_seconds = 10, exchanges = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--wait-seconds") == 0) wait_seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--exchanges") == 0) exchanges = std::atoi(argv[i + 1]);
  }
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("isp-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  constexpr uint16_t kCode = 57;  // a stuffed-kind device: the page answer is one raw '+'
  const pid_t sim = StartSim(dir, 8, kCode);
  if (sim < 0) return 1;

  // The bare round trips use a plain descriptor of the same pty, opened before the link opens it
  // exclusively; both stay open so the device never sees the line hang up between rounds.
  const int fd = open((dir + "/COM8").c_str(), O_RDWR | O_NOCTTY);
  isp::RealClock clock;
  isp::ScriptedOperator op;
  isp::PosixSerialBackend backend(dir);
  isp::SerialPort port(backend, clock, op);
  port.SelectedPort = "COM8";
  if (!port.RSinit(1, 'N')) {
    std::fprintf(stderr, "cannot open %s/COM8\n", dir.c_str());
    return 1;
  }
  isp::LinkState state;
  state.DeviceTypeCode = kCode;
  isp::LinkOptions options{.LinkChoice = 1};
  isp::Link link(state, options, port, clock, op);

  for (bool drain : {false, true}) {
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    link.LinkWait(uint32_t(wait_seconds) * 1000, drain);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    std::printf(
        "LinkWait(%d s, drain %s): wall %.2f s, CPU %.3f s = %.2f%% of wall (target <= 1%%)\n",
        wait_seconds, drain ? "on" : "off", wall, cpu, 100 * cpu / wall);
  }

  // 'P', a 3-byte address, 128 data bytes: a page write as the bootloaders take it.
  std::vector<uint8_t> page{'P', 0x00, 0x10, 0x00};
  for (int i = 0; i < 128; ++i) page.push_back(uint8_t(i * 7));
  auto link_exchange = [&] {
    link.LinkSendCommand(page, 0);
    state.OpTimer = 2000;
    uint8_t b = 0;
    while (!state.AbortFlag) {
      if (link.LinkReadByte(&b)) {
        if (b == '+') return true;
      } else {
        link.LinkIdle();
      }
    }
    return false;
  };
  const std::vector<uint8_t> frame = FrameOf(page, kCode);
  auto bare_exchange = [&] {
    if (write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) return false;
    pollfd p{fd, POLLIN, 0};
    uint8_t b = 0;
    while (poll(&p, 1, 2000) == 1) {
      if (read(fd, &b, 1) == 1 && b == '+') return true;
    }
    return false;
  };

  // Rounds alternate between the two; the best round of each counts (the machine is shared).
  double per_link = 1e18, per_bare = 1e18;
  for (int round = 0; round < 6; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
      if (!link_exchange()) {
        std::fprintf(stderr, "no answer through the link\n");
        return 1;
      }
    }
    per_link = std::min(
        per_link, std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / exchanges);
    t0 = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
      if (!bare_exchange()) {
        std::fprintf(stderr, "no answer to the bare write\n");
        return 1;
      }
    }
    per_bare = std::min(
        per_bare, std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / exchanges);
  }
  std::printf(
      "page exchange (%zu-byte frame, '+' answer): link %.1f us, bare %.1f us, ratio %.2f "
      "(target <= 1.5)\n",
      frame.size(), per_link, per_bare, per_link / per_bare);

  close(fd);
  port.RSdone();
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
