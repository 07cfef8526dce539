// isp-sim: a simulated device on a pseudo-terminal, so that the real program can be run against
// it exactly as against a device on a serial port.
//
//   isp-sim --dir D --port 7 --type CODE [--log FILE] [--late MS] [--drop-every N] ...
//
// Creates a pseudo-terminal, links D/COM<port> to its slave side, prints "ready COM<port>
// <slave path>" and answers the tool's frames for the device-type code until SIGINT or SIGTERM
// (or --exit-after-frames). The tool may close and reopen the port as often as it likes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "sim/family_device.h"
#include "sim/faults.h"
#include "sim/sim_device.h"
#include "sim/traffic_log.h"
#include "transport/clock.h"

namespace isp::sim {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll() returns EINTR at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The link D/COM<n> -> slave path; removed when it goes out of scope, if it is still ours.
class PortLink {
 public:
  PortLink() = default;
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;
  ~PortLink() {
    if (path_.empty()) return;
    char target[512];
    const ssize_t n = readlink(path_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, size_t(n)) == target_) unlink(path_.c_str());
  }

  // Replaces a stale link, but never a file that is not a link.
  bool Create(const std::string& path, const std::string& target, std::string* error) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        *error = path + " exists and is not a link";
        return false;
      }
      unlink(path.c_str());
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
      *error = "cannot link " + path + ": " + std::strerror(errno);
      return false;
    }
    path_ = path;
    target_ = target;
    return true;
  }

 private:
  std::string path_;
  std::string target_;
};

bool OpenPseudoTerminal(Fd* master, std::string* slave_path, std::string* error) {
  Fd fd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  char name[128];
  if (!fd.valid() || grantpt(fd.get()) != 0 || unlockpt(fd.get()) != 0 ||
      ptsname_r(fd.get(), name, sizeof name) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  termios raw;
  if (tcgetattr(fd.get(), &raw) != 0) {
    *error = std::string("tcgetattr: ") + std::strerror(errno);
    return false;
  }
  cfmakeraw(&raw);
  tcsetattr(fd.get(), TCSANOW, &raw);
  // Open and close the slave once: from then on the master reports a hang-up exactly while no
  // one has the slave open, which tells when the tool opens and closes the port.
  Fd slave(open(name, O_RDWR | O_NOCTTY));
  *slave_path = name;
  master->reset(fd.release());
  return true;
}

uint32_t BaudOf(speed_t speed) {
  static const struct {
    speed_t code;
    uint32_t baud;
  } kSpeeds[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                 {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto& s : kSpeeds) {
    if (s.code == speed) return s.baud;
  }
  return 0;
}

// The line as the tool set it. A pseudo-terminal clears the parity-enable bit whatever the tool
// asks for, so even parity reads as none; odd parity keeps its PARODD bit.
LineSettings ReadLine(int master, bool open) {
  LineSettings line;
  line.open = open;
  termios t;
  if (!open || tcgetattr(master, &t) != 0) return line;
  line.baud = BaudOf(cfgetospeed(&t));
  line.parity = (t.c_cflag & PARODD)   ? Parity::kOdd
                : (t.c_cflag & PARENB) ? Parity::kEven
                                       : Parity::kNone;
  return line;
}

bool SameLine(const LineSettings& a, const LineSettings& b) {
  return a.open == b.open && a.baud == b.baud && a.parity == b.parity;
}

std::string DescribeLine(const LineSettings& line) {
  if (!line.open) return "closed";
  const char parity = line.parity == Parity::kOdd ? 'O' : line.parity == Parity::kEven ? 'E' : 'N';
  return "open " + std::to_string(line.baud) + " " + parity;
}

struct Options {
  std::string dir;
  int port = 7;
  uint16_t type = 0;
  std::string log;
  uint32_t late_ms = 0;
  uint32_t drop_every = 0;
  uint32_t corrupt_every = 0;
  int64_t silent_after = -1;
  int exit_after_frames = 0;
  bool relay_ff = false;
  bool uart_timing = true;  // bytes take the time ten bits take at the line's speed, both ways
  bool frames_only = false;  // answer frames of the code's kind, nothing else
  std::string flash;         // the firmware image the device holds
  std::string isp_version;   // its bootloader's version, "d.dd"
  bool restarted = false;    // it comes into its bootloader by a restart, not by its entry
  bool blank_fails = false;  // its blank check always answers '-'
};

// The device the options describe: by default a whole device of the code, from its application
// through its family's entry to its bootloader; with --frames-only a bare frame responder.
std::unique_ptr<SimDevice> MakeDevice(const Options& options, FrameResponder** responder) {
  if (options.frames_only) {
    ResponderConfig config = ResponderConfig::ForCode(options.type);
    config.relay_ff = options.relay_ff;
    auto device = std::make_unique<FrameResponder>(config);
    *responder = device.get();
    return device;
  }
  FamilySetup setup = FamilySetup::ForCode(options.type, options.restarted);
  setup.parity_visible = false;  // a pseudo-terminal does not show the parity the tool set
  if (!options.flash.empty()) {
    std::ifstream in(options.flash, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    if (const std::optional<ImageSizeClass> size = SizeClassFor(uint32_t(image.size() + 4))) {
      if (size->memory_profile != kNoProfile) setup.bootloader.profile = size->memory_profile;
    }
    setup.bootloader.flash = std::move(image);
  }
  if (!options.isp_version.empty()) setup.bootloader.identity.version = options.isp_version;
  if (options.blank_fails) setup.bootloader.blank_verdict = '-';
  return std::make_unique<FamilyDevice>(std::move(setup));
}

class Server {
 public:
  Server(const Options& options, int master, FILE* log_file)
      : options_(options), master_(master), device_(MakeDevice(options, &responder_)) {
    FaultPlan plan;
    plan.late_ms = options.late_ms;
    plan.drop_every = options.drop_every;
    plan.corrupt_every = options.corrupt_every;
    if (options.silent_after >= 0) plan.silent_from = uint64_t(options.silent_after);
    to_tool_faults_.SetPlan(plan);
    log_.set_keep(false);
    if (log_file) {
      log_.set_sink([log_file](const TrafficEntry& entry) {
        std::fprintf(log_file, "%s\n", TrafficLog::Format(entry).c_str());
        std::fflush(log_file);
      });
    }
  }

  // What crossed the line: bytes each way, the time they take on the wire at the speeds the
  // line had, and the time the device spent on its own (answer delays, long jobs). A run of the
  // tool cannot be faster than wire + device.
  void PrintStats(FILE* out) const {
    std::fprintf(out, "isp-sim: bytes to device %llu, to tool %llu, wire %.3f s, device %.3f s\n",
                 (unsigned long long)stats_.to_device, (unsigned long long)stats_.to_tool,
                 stats_.wire_us / 1e6, stats_.device_ms / 1e3);
  }

  int Run() {
    std::optional<uint32_t> answered_at;  // when the last frame asked for was answered
    while (!g_stop) {
      const uint32_t now = Now();
      if (options_.exit_after_frames > 0 && responder_ && responder_->good_frames() >= options_.exit_after_frames &&
          outbound_.empty()) {
        // Give the tool a moment to read the last answer; stop early when it lets go.
        if (!answered_at) answered_at = now;
        if (now - *answered_at >= kLingerMs || !line_.open) return 0;
      }
      int timeout = line_.open ? kIdlePollMs : kClosedPollMs;
      const uint64_t now_us = NowUs();
      for (const std::deque<Timed>* queue : {&inbound_, &outbound_}) {
        if (queue->empty()) continue;
        const uint64_t due = queue->front().due_us;
        timeout = std::min(timeout, due <= now_us ? 0 : int((due - now_us + 999) / 1000));
      }
      if (const std::optional<uint32_t> action = device_->NextActionMs()) {
        timeout = std::min(timeout, *action <= now ? 0 : int(*action - now));
      }
      pollfd p = {master_, POLLIN, 0};
      const int ready = poll(&p, 1, timeout);
      if (ready < 0 && errno != EINTR) {
        std::perror("isp-sim: poll");
        return 1;
      }
      // The master reports a hang-up exactly while no one has the slave open.
      const bool hung_up = ready > 0 && (p.revents & POLLHUP) != 0;
      if (!hung_up) UpdateLine(true);
      if (ready > 0 && (p.revents & POLLIN) != 0) ReadFromTool();
      if (hung_up) UpdateLine(false);
      HearDue();
      RunDueActions();
      SendDue();
      if (hung_up) usleep(kClosedPollMs * 1000);  // poll() would report the hang-up at once
    }
    return 0;
  }

 private:
  static constexpr int kIdlePollMs = 100;   // how soon a new line speed shows in the log
  static constexpr int kClosedPollMs = 20;  // re-poll pace while the port is closed
  static constexpr uint32_t kLingerMs = 1000;

  // One byte on the wire, due at the end of its ten bits.
  struct Timed {
    uint64_t due_us;
    uint8_t byte;
  };

  uint32_t Now() { return uint32_t(NowUs() / 1000); }
  uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count());
  }
  uint64_t WireTimeUs() const { return line_.baud == 0 ? 0 : 10'000'000ull / line_.baud; }
  uint64_t ByteTimeUs() const {
    if (!options_.uart_timing || line_.baud == 0) return 0;
    return 10'000'000ull / line_.baud;
  }

  void UpdateLine(bool open) {
    const LineSettings line = ReadLine(master_, open);
    if (SameLine(line, line_)) return;
    line_ = line;
    log_.Add({Now(), Direction::kToolToDevice, TrafficEvent::kLine, {}, DescribeLine(line)});
    if (!line.open) {  // what was on the wire is lost with the port
      inbound_.clear();
      outbound_.clear();
    }
    Schedule(device_->OnLineChange(line_, Now()));
  }

  void ReadFromTool() {
    uint8_t buffer[256];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN, or EIO while the port is closed
    const uint64_t now_us = NowUs();
    log_.Add({Now(), Direction::kToolToDevice, TrafficEvent::kData, {buffer, buffer + n}, {}});
    // The device hears each byte once its ten bits have crossed the line.
    stats_.to_device += uint64_t(n);
    stats_.wire_us += uint64_t(n) * WireTimeUs();
    for (ssize_t i = 0; i < n; ++i) {
      rx_free_us_ = std::max(rx_free_us_, now_us) + ByteTimeUs();
      inbound_.push_back({rx_free_us_, buffer[i]});
    }
  }

  void HearDue() {
    while (!inbound_.empty() && inbound_.front().due_us <= NowUs()) {
      const uint8_t byte = inbound_.front().byte;
      inbound_.pop_front();
      Schedule(device_->OnByteFromTool(byte, Now(), line_));
    }
  }

  // What the device does on its own (a self-programming device shows the end of its programming).
  void RunDueActions() {
    for (std::optional<uint32_t> due = device_->NextActionMs(); due && *due <= Now();) {
      Schedule(device_->OnAction(*due, line_));
      const std::optional<uint32_t> next = device_->NextActionMs();
      if (next && *next <= *due) break;  // a device that does not move on acts once per round
      due = next;
    }
  }

  // The device sends `reply` after its delay, and what it sends later after that; the faults act
  // at once, and a late line adds its delay on top. Answers never overtake each other.
  void Schedule(const DeviceReply& reply) {
    const uint32_t now = Now();
    uint32_t busy = reply.bytes.empty() ? 0 : reply.delay_ms;
    for (const LaterBytes& later : reply.later) busy = std::max(busy, later.delay_ms);
    stats_.device_ms += busy;
    ScheduleChunk(reply.bytes, now + reply.delay_ms);
    for (const LaterBytes& later : reply.later) {
      ScheduleChunk(later.bytes, now + std::max(later.delay_ms, reply.delay_ms));
    }
  }

  void ScheduleChunk(const std::vector<uint8_t>& chunk, uint32_t send_ms) {
    if (chunk.empty()) return;
    log_.Add({send_ms, Direction::kDeviceToTool, TrafficEvent::kData, chunk, {}});
    std::vector<uint8_t> bytes =
        to_tool_faults_.Apply(chunk, send_ms, Direction::kDeviceToTool, &log_);
    stats_.to_tool += bytes.size();
    stats_.wire_us += bytes.size() * WireTimeUs();
    const uint64_t start_us = uint64_t(send_ms + to_tool_faults_.late_ms()) * 1000;
    for (uint8_t b : bytes) {
      tx_free_us_ = std::max(tx_free_us_, start_us) + ByteTimeUs();
      outbound_.push_back({tx_free_us_, b});
    }
  }

  void SendDue() {
    std::vector<uint8_t> due;
    const uint64_t now_us = NowUs();
    while (!outbound_.empty() && outbound_.front().due_us <= now_us) {
      due.push_back(outbound_.front().byte);
      outbound_.pop_front();
    }
    if (!due.empty()) Write(due);
  }

  void Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    for (int tries = 0; done < bytes.size() && tries < 50; ++tries) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      pollfd p = {master_, POLLOUT, 0};
      poll(&p, 1, 20);
    }
    if (done < bytes.size()) {
      log_.Add({Now(),
                Direction::kDeviceToTool,
                TrafficEvent::kDropped,
                {bytes.begin() + done, bytes.end()},
                "the tool does not read"});
    }
  }

  const Options& options_;
  int master_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  FrameResponder* responder_ = nullptr;  // the device, when it only answers frames
  std::unique_ptr<SimDevice> device_;
  FaultInjector to_tool_faults_;
  TrafficLog log_;
  LineSettings line_;
  std::deque<Timed> inbound_;   // bytes on their way to the device
  std::deque<Timed> outbound_;  // bytes on their way to the tool
  uint64_t rx_free_us_ = 0;     // when the line towards the device is free again
  uint64_t tx_free_us_ = 0;     // when the line towards the tool is free again
  struct {
    uint64_t to_device = 0, to_tool = 0, wire_us = 0, device_ms = 0;
  } stats_;
};

int Main(int argc, char** argv) {
  Options options;
  CLI::App app{"A simulated device on a pseudo-terminal, linked as DIR/COM<port>."};
  app.add_option("--dir", options.dir, "Folder for the COM<port> link")->required();
  app.add_option("--port", options.port, "Port number: the link is COM<port>")
      ->check(CLI::Range(1, 255));
  app.add_option("--type", options.type, "Device-type code; selects the frame kind")->required();
  app.add_option("--log", options.log, "Write the traffic as hex lines to this file");
  app.add_option("--late", options.late_ms, "Deliver every answer this many ms late");
  app.add_option("--drop-every", options.drop_every, "Lose every Nth byte the device sends");
  app.add_option("--corrupt-every", options.corrupt_every,
                 "Flip bit 0 of every Nth byte the device sends");
  app.add_option("--silent-after", options.silent_after,
                 "Send nothing after this many answer bytes");
  app.add_option("--exit-after-frames", options.exit_after_frames,
                 "Exit after answering this many good frames");
  app.add_flag("--relay-ff", options.relay_ff, "CRC-32 answers carry the extra leading FF");
  app.add_flag("--frames-only", options.frames_only,
               "Only answer the frames of the code's kind (no application, no entry)");
  app.add_option("--flash", options.flash, "The firmware image the device holds")
      ->check(CLI::ExistingFile);
  app.add_option("--isp-version", options.isp_version, "The bootloader's version, d.dd");
  app.add_flag("--restarted", options.restarted,
               "The device comes into its bootloader by a restart, not by its entry");
  app.add_flag("--blank-fails", options.blank_fails, "The blank check always answers '-'");
  app.add_flag("!--no-uart-timing", options.uart_timing,
               "Pass bytes at once instead of at the pace of the line's speed");
  CLI11_PARSE(app, argc, argv);

  InstallSignalHandlers();
  std::signal(SIGPIPE, SIG_IGN);

  FILE* log_file = nullptr;
  if (!options.log.empty()) {
    log_file = std::fopen(options.log.c_str(), "a");
    if (!log_file) {
      std::fprintf(stderr, "isp-sim: cannot open %s: %s\n", options.log.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  struct FileCloser {
    FILE* f;
    ~FileCloser() {
      if (f) std::fclose(f);
    }
  } closer{log_file};

  Fd master;
  std::string slave_path, error;
  if (!OpenPseudoTerminal(&master, &slave_path, &error)) {
    std::fprintf(stderr, "isp-sim: %s\n", error.c_str());
    return 1;
  }
  const std::string name = "COM" + std::to_string(options.port);
  PortLink link;
  if (!link.Create(options.dir + "/" + name, slave_path, &error)) {
    std::fprintf(stderr, "isp-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready %s %s\n", name.c_str(), slave_path.c_str());
  std::fflush(stdout);

  Server server(options, master.get(), log_file);
  const int rc = server.Run();
  server.PrintStats(stderr);
  return rc;
}

}  // namespace
}  // namespace isp::sim

int main(int argc, char** argv) { return isp::sim::Main(argc, argv); }
