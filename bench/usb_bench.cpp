// The USB link through the emulation socket, against a simulated device on the far end:
//  1. a firmware write of report streams (a 128-byte page in three reports, answered in one)
//     through the program's backend, HID link and exchange primitives, against the same report
//     lines written and the answer line read with bare write(2)/poll(2)/read(2) on a socket to the
//     same kind of emulator: payload bytes per second and their ratio;
//  2. the CPU time of a wait on the HID link (as for a device to come back) as a share of the wall
//     time: the idle step must sleep on the backend's events, not spin.
//
//   bench_usb [--pages N] [--wait-seconds S]
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link/exchange.h"
#include "link/hid_link.h"
#include "link/product_vendor_id.h"
#include "link/testing/fake_line.h"
#include "sim/usb_device.h"
#include "base/clock.h"
#include "transport/hid_emulation_posix.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
constexpr uint16_t kType = 131;  // a device of report streams
constexpr size_t kPage = 128;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(two, sizeof two, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += two;
  }
  return out;
}

bool WriteAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Reads whole lines from a descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; false when the descriptor closed or `timeout_ms` passed without one.
  bool Next(std::string* line, int timeout_ms) {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) != 1) return false;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// The far end: one simulated device of kType that answers at once (its time jumps ahead with
// every report, so no simulated delay hides the link's own cost).
class Emulator {
 public:
  explicit Emulator(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Emulator() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  void Run() {
    isp::sim::UsbDeviceSetup setup = isp::sim::UsbDeviceSetup::ForCode(kType);
    setup.bootloader.block_kind = 1;  // pages named by their byte address
    setup.bootloader.flash.assign(1 << 20, 0xFF);
    isp::sim::UsbDevice device(setup);
    const isp::HidDeviceInfo info = device.Info();
    LineReader reader(fd_);
    std::string line;
    uint32_t now = 0;
    while (reader.Next(&line, -1)) {
      const Json j = Json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.contains("op")) continue;
      if (j["op"] == "hello") {
        const Json arrive = {{"op", "arrive"},
                             {"id", 1},
                             {"vendor_id", info.vendor_id},
                             {"product_id", info.product_id},
                             {"product", info.product},
                             {"serial", info.serial},
                             {"manufacturer", info.manufacturer},
                             {"language", "0409"},
                             {"input_length", info.input_length},
                             {"output_length", info.output_length}};
        WriteAll(fd_, arrive.dump() + "\n");
        continue;
      }
      if (j["op"] != "output") continue;
      std::vector<uint8_t> report;
      const std::string hex = j["report"];
      for (size_t i = 0; i + 1 < hex.size(); i += 3) {
        report.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
      now += 1000;
      device.OnOutputReport(report, now);
      std::string out;
      for (const auto& r : device.TakeInputReports(now + 1000)) {
        out += Json({{"op", "input"}, {"id", 1}, {"report", Hex(r)}}).dump() + "\n";
      }
      if (!out.empty() && !WriteAll(fd_, out)) return;
    }
  }

  int fd_;
  std::thread thread_;
};

// The page write of page `n`: '#', its byte address in three bytes, 128 data bytes.
std::vector<uint8_t> PageWrite(uint32_t n) {
  const uint32_t address = n * kPage;
  std::vector<uint8_t> p{'#', uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
  for (size_t i = 0; i < kPage; ++i) p.push_back(uint8_t(i * 7 + n));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 2000, wait_seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--wait-seconds") == 0) wait_seconds = std::atoi(argv[i + 1]);
  }
  unsetenv(isp::kVendorIdVariable);

  // The program's side.
  int program_pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, program_pair) != 0) return 1;
  Emulator program_far(program_pair[1]);
  isp::EmulatedHidBackend backend(program_pair[0], "bench", [](std::string_view) {});
  isp::RealClock clock;
  isp::VirtualClock line_clock;  // the serial line is not used here
  isp::testing::FakeLine line(line_clock);
  isp::ScriptedOperator op;
  isp::SerialPort port(line, clock, op);
  isp::LinkState state;
  state.DeviceTypeCode = kType;
  isp::LinkOptions options{.LinkChoice = 0};
  isp::HidLink hid_link(state, options, backend, [](uint16_t t) { return t == kType; });
  isp::Link link(state, options, port, clock, op, &backend, nullptr);
  link.set_hid_link(&hid_link);
  hid_link.HIDChange();
  for (int i = 0; i < 500 && hid_link.devices().empty(); ++i) link.LinkIdle();
  if (hid_link.devices().size() != 1 || !hid_link.Choose(0)) {
    std::fprintf(stderr, "the emulated device did not arrive\n");
    return 1;
  }

  // The bare side: the same report lines, written and answered without the program's logic.
  int bare_pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, bare_pair) != 0) return 1;
  Emulator bare_far(bare_pair[1]);
  const int bare = bare_pair[0];
  LineReader bare_reader(bare);
  std::string reply;
  WriteAll(bare, "{\"op\":\"hello\",\"program\":\"bench\",\"version\":\"0\"}\n");
  if (!bare_reader.Next(&reply, 2000)) return 1;  // the arrival
  // One write per report, as the program must write each report when it is written.
  std::vector<std::vector<std::string>> bare_lines(static_cast<size_t>(pages));
  for (int n = 0; n < pages; ++n) {
    for (const auto& r : isp::sim::EncodeStream(PageWrite(uint32_t(n)))) {
      bare_lines[size_t(n)].push_back("{\"op\":\"output\",\"id\":1,\"report\":\"" + Hex(r) +
                                      "\"}\n");
    }
  }

  auto link_write = [&](int n) {
    link.LinkSendCommand(PageWrite(uint32_t(n)), 0);
    state.OpTimer = 2000;
    state.AbortFlag = false;
    uint8_t b = 0;
    while (!state.AbortFlag) {
      if (link.LinkReadByte(&b)) return true;
      link.LinkIdle();
    }
    return false;
  };
  auto bare_write = [&](int n) {
    for (const std::string& report_line : bare_lines[size_t(n)]) {
      if (!WriteAll(bare, report_line)) return false;
    }
    return bare_reader.Next(&reply, 2000);
  };

  // Rounds alternate between the two; the best round of each counts (the machine is shared).
  double link_s = 1e18, bare_s = 1e18;
  for (int round = 0; round < 4; ++round) {
    auto t0 = Clock::now();
    for (int n = 0; n < pages; ++n) {
      if (!link_write(n)) {
        std::fprintf(stderr, "no answer through the link at page %d\n", n);
        return 1;
      }
    }
    link_s = std::min(link_s, std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    for (int n = 0; n < pages; ++n) {
      if (!bare_write(n)) {
        std::fprintf(stderr, "no answer to the bare lines at page %d\n", n);
        return 1;
      }
    }
    bare_s = std::min(bare_s, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double bytes = double(pages) * kPage;
  std::printf(
      "report-stream write, %d pages of %zu bytes (3 reports out, 1 in): link %.0f B/s, bare "
      "%.0f B/s, time ratio %.2f (target <= 1.5)\n",
      pages, kPage, bytes / link_s, bytes / bare_s, link_s / bare_s);

  // A wait on the HID link with nothing coming, as for a device to return.
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  link.LinkWait(uint32_t(wait_seconds) * 1000, /*drain=*/true);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  std::printf("wait on the HID link (%d s): wall %.2f s, CPU %.3f s = %.2f%% of wall (target <= 1%%)\n",
              wait_seconds, wall, cpu, 100 * cpu / wall);
  close(bare);
  return 0;
}
