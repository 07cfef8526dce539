// isp-sim: a simulated device on a pseudo-terminal, so that the real program can be run against
// it exactly as against a device on a serial port.
//
//   isp-sim --dir D --port 7 --type CODE [--log FILE] [--late MS] [--drop-every N] ...
//   isp-sim --dir D --port 7 --bus --module ADDR:TYPE:IMAGE[:key=value...] [--module ...] ...
//   isp-sim --dir D --port 7 --panel --folder F
//   isp-sim --usb --type CODE --socket PATH [--count N] [--log FILE] [--flash IMAGE]
//           [--companion TYPE:IMAGE[:key=value...]] [--expect IMAGE] [--lose-report N]
//           [--unplug-after-writes N] [--no-return]
//
// Creates a pseudo-terminal, links D/COM<port> to its slave side, prints "ready COM<port>
// <slave path>" and answers the tool's frames for the device-type code until SIGINT, SIGTERM or
// SIGHUP (or --exit-after-frames), and at its end what crossed the line and what the tool did
// that the device did not expect. The link leaves the folder on every way out. A code the
// catalogue does not hold is refused with one line on stderr and exit code 1. The tool may close
// and reopen the port as often as it likes. A device that restarts as a new USB-serial port takes
// the link away while it is gone and makes it anew. With --bus the pseudo-terminal is an RS-485
// line with the modules given (sim/bus_module_text.h), and at the end one line per module tells
// on stdout what it holds. With --panel it is a control panel that fetches the "*.gcd" files of F
// from the tool's file server once the tool opens the port, prints each check on stdout and a
// last line with the count, and ends with exit code 1 when a check failed or the checks did not
// all run. With --usb there is no pseudo-terminal: USB HID devices of the type are played to the
// program on the emulation socket PATH (tools/isp-sim/usb_emulator.h), "ready USB <PATH>" tells
// that it listens, and the program closing its connection ends it with one line per device and
// per module behind one on stdout (sim/usb_device_text.h).
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "firmware/device_catalogue.h"
#include "sim/bus_line.h"
#include "sim/bus_module_text.h"
#include "sim/family_device.h"
#include "sim/faults.h"
#include "sim/file_panel.h"
#include "sim/sim_device.h"
#include "sim/traffic_log.h"
#include "sim/usb_device_text.h"
#include "tools/isp-sim/pty_port.h"
#include "tools/isp-sim/usb_emulator.h"

namespace isp::sim {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// SIGINT, SIGTERM and SIGHUP (its terminal closed) end the simulator through its normal end, so
// that its link leaves the device folder with it.
void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll() returns EINTR at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

// The device-type code `text` names when the catalogue holds it.
std::optional<uint16_t> CatalogueCode(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  const unsigned long value = std::stoul(text);
  if (value > 0xFFFF || !CatalogueKnows(uint16_t(value))) return std::nullopt;
  return uint16_t(value);
}

// The identification's information byte of a bootloader with two ISP modules.
constexpr uint8_t kTwoModulesInfo = 241;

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
  bool uart_timing = true;   // bytes take the time ten bits take at the line's speed, both ways
  bool frames_only = false;  // answer frames of the code's kind, nothing else
  std::string flash;         // the firmware image the device holds
  std::string isp_version;   // its bootloader's version, "d.dd"
  bool restarted = false;    // it comes into its bootloader by a restart, not by its entry
  bool blank_fails = false;  // its blank check always answers '-'
  std::string unconfirmed_sessions;  // "FROM:COUNT": session starts taken but not confirmed
  bool two_modules = false;          // its bootloader has two ISP modules

  bool bus = false;  // an RS-485 line with the modules below
  std::vector<BusModuleSetup> bus_modules;

  bool panel = false;  // a control panel that fetches the files below
  PanelFolder panel_files;

  bool usb = false;             // USB HID devices on the emulation socket below
  std::string socket;           // its path
  int count = 1;                // identical devices of the type
  std::string companion;        // TYPE:IMAGE[:key=value...]: the module behind the host
  std::string expect;           // the image the summary compares the device's flash with
  int lose_report = 0;          // the Nth input report of each device is lost
  int unplug_after_writes = 0;  // pulled off the bus after this many page writes
  bool no_return = false;       // it never comes back after its restart
};

// The bytes of the image file `path`; false when it cannot be read or is empty.
bool ReadImage(const std::string& path, std::vector<uint8_t>* image) {
  std::ifstream in(path, std::ios::binary);
  image->assign(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) image->clear();
  if (image->empty()) {
    std::fprintf(stderr, "isp-sim: cannot read the image %s\n", path.c_str());
    return false;
  }
  return true;
}

// The USB devices the options describe; false (with a line on stderr) when an image cannot be
// read or the module cannot be behind the type.
bool MakeUsbPlay(const Options& options, UsbPlay* play) {
  play->device = UsbDeviceSetup::ForCode(options.type);
  play->count = options.count;
  play->lose_report = options.lose_report;
  play->device.comes_back = !options.no_return;
  play->device.unplug_after_writes = options.unplug_after_writes;
  std::vector<uint8_t> image;
  if (!options.flash.empty()) {
    if (!ReadImage(options.flash, &image)) return false;
    HoldImage(std::move(image), &play->device.bootloader);
  }
  if (!options.expect.empty()) {
    if (!ReadImage(options.expect, &image)) return false;
    play->expect = std::move(image);
  }
  if (!options.companion.empty()) {
    CompanionText text;
    std::string error;
    if (!ParseCompanionText(options.companion, &text, &error)) {
      std::fprintf(stderr, "isp-sim: --companion %s: %s\n", options.companion.c_str(),
                   error.c_str());
      return false;
    }
    if (!CarriesModule(options.type)) {
      std::fprintf(stderr, "isp-sim: --companion: type %u carries no module\n",
                   unsigned(options.type));
      return false;
    }
    CompanionSetup companion = CompanionSetup::ForCode(text.type);
    companion.self_programming_ms = text.self_programming_ms;
    if (!ReadImage(text.image, &image)) return false;
    HoldImage(std::move(image), &companion.bootloader);
    play->device.companion = std::move(companion);
    if (!text.expect.empty()) {
      if (!ReadImage(text.expect, &image)) return false;
      play->expect_companion = std::move(image);
    }
  }
  return true;
}

// How far a pause between the tool's bytes may seem shorter than the tool made it: this process
// reads the bytes some time after the tool wrote them, later when the machine is busy.
constexpr uint32_t kPausePrecisionMs = 20;

// The device the options describe: by default a whole device of the code, from its application
// through its family's entry to its bootloader; with --frames-only a bare frame responder.
std::unique_ptr<SimDevice> MakeDevice(const Options& options, FrameResponder** responder,
                                      FamilyDevice** family, BusLine** bus, FilePanel** panel) {
  if (options.panel) {
    auto device = std::make_unique<FilePanel>(options.panel_files);
    device->set_on_check([](const PanelCheck& check) {
      std::printf("check %s: %s: %s\n", check.passed ? "ok" : "FAILED", check.name.c_str(),
                  check.text.c_str());
      std::fflush(stdout);
    });
    *panel = device.get();
    return device;
  }
  if (options.bus) {
    auto line = std::make_unique<BusLine>(options.bus_modules);
    *bus = line.get();
    return line;
  }
  if (options.frames_only) {
    ResponderConfig config = ResponderConfig::ForCode(options.type);
    config.relay_ff = options.relay_ff;
    auto device = std::make_unique<FrameResponder>(config);
    *responder = device.get();
    return device;
  }
  FamilySetup setup = FamilySetup::ForCode(options.type, options.restarted);
  setup.parity_visible = false;  // a pseudo-terminal does not show the parity the tool set
  setup.pause_slack_ms = kPausePrecisionMs;
  if (!options.flash.empty()) {
    std::ifstream in(options.flash, std::ios::binary);
    HoldImage({std::istreambuf_iterator<char>(in), {}}, &setup.bootloader);
  }
  if (!options.isp_version.empty()) setup.bootloader.identity.version = options.isp_version;
  if (options.blank_fails) setup.bootloader.blank_verdict = '-';
  if (!options.unconfirmed_sessions.empty()) {
    const std::string& text = options.unconfirmed_sessions;
    const size_t colon = text.find(':');
    setup.bootloader.unconfirmed_sessions_from = std::stoi(text.substr(0, colon));
    setup.bootloader.unconfirmed_sessions =
        colon == std::string::npos ? 1 : std::stoi(text.substr(colon + 1));
  }
  if (options.two_modules) {
    // The identification's information byte tells of the second module, which answers behind
    // the relay.
    setup.bootloader.identity.extra = kTwoModulesInfo;
    setup.bootloader.modules = 2;
  }
  auto device = std::make_unique<FamilyDevice>(std::move(setup));
  *family = device.get();
  return device;
}

class Server {
 public:
  Server(const Options& options, PtyPort& port, FILE* log_file)
      : options_(options),
        port_(port),
        device_(MakeDevice(options, &responder_, &family_, &bus_, &panel_)) {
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
  // tool cannot be faster than wire + device. Then where the rest went: how late this process
  // heard the last byte of each burst from the tool, and how long the tool took to speak again
  // after the device's last byte (its reactions; pauses of 100 ms and more are not counted).
  void PrintStats(FILE* out) const {
    std::fprintf(out, "isp-sim: bytes to device %llu, to tool %llu, wire %.3f s, device %.3f s\n",
                 (unsigned long long)stats_.to_device, (unsigned long long)stats_.to_tool,
                 stats_.wire_us / 1e6, stats_.device_ms / 1e3);
    PrintDelays(out, "heard the tool's bursts late", stats_.late_us);
    PrintDelays(out, "the tool reacted", stats_.reaction_us);
  }
  static void PrintDelays(FILE* out, const char* what, std::vector<uint64_t> delays) {
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) {
      return delays.empty() ? 0.0 : double(delays[size_t(q * double(delays.size() - 1))]) / 1e3;
    };
    std::fprintf(out,
                 "isp-sim: %s %zu times, in all %.3f s: median %.3f ms, 99th percentile %.3f ms, "
                 "longest %.3f ms\n",
                 what, delays.size(),
                 double(std::accumulate(delays.begin(), delays.end(), uint64_t{0})) / 1e6, at(0.5),
                 at(0.99), at(1.0));
  }
  // What the tool did that the device did not expect, one line each.
  void PrintMismatches(FILE* out) const {
    if (family_ == nullptr) return;
    for (const std::string& m : family_->mismatches()) {
      std::fprintf(out, "isp-sim: unexpected: %s\n", m.c_str());
    }
  }

  // What each bus module holds now, one line each.
  void PrintBusSummary(FILE* out) const {
    if (bus_ == nullptr) return;
    for (size_t i = 0; i < bus_->size(); ++i) {
      std::fprintf(out, "%s\n", ModuleSummary(bus_->module(i)).c_str());
    }
    std::fflush(out);
  }

  // The panel's verdict: 0 when its checks all ran and passed, else 1.
  int PanelResult() const {
    if (panel_ == nullptr) return 0;
    if (!panel_->done()) {
      std::printf("panel: stopped after %zu of %zu checks, %d failed\n", panel_->checks().size(),
                  panel_->plan().size(), panel_->failures());
      std::fflush(stdout);
      return 1;
    }
    return panel_->failures() == 0 ? 0 : 1;
  }

  int Run() {
    std::optional<uint32_t> answered_at;  // when the last frame asked for was answered
    bool panel_told = false;
    while (!g_stop) {
      const uint32_t now = Now();
      if (panel_ != nullptr && panel_->done() && !panel_told) {
        panel_told = true;
        std::printf("panel: %zu checks, %d failed\n", panel_->checks().size(), panel_->failures());
        std::fflush(stdout);
      }
      if (options_.exit_after_frames > 0 && GoodFrames() >= options_.exit_after_frames &&
          outbound_.empty()) {
        // Give the tool a moment to read the last answer; stop early when it lets go.
        if (!answered_at) answered_at = now;
        if (now - *answered_at >= kLingerMs || !line_.open) return 0;
      }
      FollowPortPresence();
      const timespec wait = UntilNextEvent();
      bool hung_up = false, readable = false;
      if (port_.present()) {
        pollfd p = {port_.master(), POLLIN, 0};
        const int ready = ppoll(&p, 1, &wait, nullptr);
        if (ready < 0 && errno != EINTR) {
          std::perror("isp-sim: poll");
          return 1;
        }
        // The master reports a hang-up exactly while no one has the slave open.
        hung_up = ready > 0 && (p.revents & POLLHUP) != 0;
        readable = ready > 0 && (p.revents & POLLIN) != 0;
        // The order the tool did things in is not known within one step. A port just opened is
        // written after its opening; but a port the tool set anew (closed and opened again at
        // other settings) is usually written just before, and only listened to after.
        if (!hung_up && !line_.open) UpdateLine(true);
        if (readable) ReadFromTool();
        UpdateLine(!hung_up);
      } else {
        nanosleep(&wait, nullptr);
      }
      HearDue();
      RunDueActions();
      SendDue();
      // poll() would report the hang-up at once: pace the steps while the port is closed.
      if (hung_up && !readable) usleep(std::min<useconds_t>(kClosedPollUs, WaitUs()));
    }
    return 0;
  }

 private:
  static constexpr uint64_t kIdlePollUs = 10'000;   // how soon a new line setting is seen
  static constexpr uint64_t kClosedPollUs = 5'000;  // step pace while the port is closed
  static constexpr uint64_t kHearStepUs = 2'000;    // bytes from the tool heard together
  static constexpr uint32_t kLingerMs = 1000;
  static constexpr uint64_t kReactionLimitUs = 100'000;
  static constexpr int kActionsPerStep = 64;

  // What crosses the line towards the device, in order: a byte, due once its ten bits have
  // crossed, or a change of the line, which the device notices after the bytes before it (a UART
  // sends what it was given before the port is closed or set anew).
  struct Inbound {
    uint64_t due_us;
    bool is_line;
    uint8_t byte;
    LineSettings line;
  };
  // One byte on its way to the tool, due at the end of its ten bits.
  struct Outbound {
    uint64_t due_us;
    uint8_t byte;
  };

  uint32_t Now() { return uint32_t(NowUs() / 1000); }
  // Good frames the device took from the tool (none when it does not count them).
  int GoodFrames() const {
    if (responder_) return responder_->good_frames();
    if (bus_) return bus_->counters().frames;
    return 0;
  }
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

  // Microseconds until the next thing is due: a byte either way, the device's own action, or the
  // next look at the line.
  uint64_t WaitUs() {
    const uint64_t now_us = NowUs();
    uint64_t wait = port_.present() ? kIdlePollUs : kClosedPollUs;
    auto until = [&](uint64_t due_us) {
      wait = std::min(wait, due_us > now_us ? due_us - now_us : 0);
    };
    // Bytes from the tool are heard in steps of up to 2 ms, each at the time it was due, and the
    // last of a burst exactly when it has crossed: a frame of 140 bytes wakes the simulator 6
    // times instead of 140, and an answer to a byte inside a stream is at most 2 ms late.
    if (!inbound_.empty()) {
      until(std::min(inbound_.back().due_us, inbound_.front().due_us + kHearStepUs));
    }
    if (!outbound_.empty()) until(outbound_.front().due_us);
    if (const std::optional<uint32_t> action = device_->NextActionMs()) {
      until(uint64_t(*action) * 1000);
    }
    return wait;
  }
  timespec UntilNextEvent() {
    const uint64_t us = WaitUs();
    return timespec{time_t(us / 1'000'000), long(us % 1'000'000) * 1000};
  }

  // A device that restarts as a new USB-serial port takes its port away while it is gone: the
  // tool's handle hangs up and the name leaves the folder, then names a new pseudo-terminal.
  void FollowPortPresence() {
    if (family_ == nullptr) return;
    const bool present = family_->PortPresent(Now());
    if (present == port_.present()) return;
    if (!present) {
      UpdateLine(false);
      port_.Remove();
      log_.Add({Now(), Direction::kDeviceToTool, TrafficEvent::kHangUp, {}, "the port goes away"});
      return;
    }
    std::string error;
    if (!port_.Create(&error)) {
      std::fprintf(stderr, "isp-sim: %s\n", error.c_str());  // tried again at the next step
      return;
    }
    log_.Add({Now(),
              Direction::kDeviceToTool,
              TrafficEvent::kLine,
              {},
              "the port is back as " + port_.slave_path()});
  }

  void UpdateLine(bool open) {
    const LineSettings line = port_.Line(open);
    if (SameLine(line, line_)) return;
    // The tool sets a line anew by closing the port and opening it again; the close may have
    // come and gone between two looks.
    if (line_.open && line.open) UpdateLine(false);
    line_ = line;
    log_.Add({Now(), Direction::kToolToDevice, TrafficEvent::kLine, {}, DescribeLine(line)});
    const uint64_t now_us = NowUs();
    if (!line.open) {  // what was on its way to the tool is lost with the port
      outbound_.clear();
      tx_free_us_ = now_us;
    }
    rx_free_us_ = std::max(rx_free_us_, now_us);
    inbound_.push_back({rx_free_us_, true, 0, line});
  }

  void ReadFromTool() {
    uint8_t buffer[256];
    const ssize_t n = read(port_.master(), buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN, or EIO while the port is closed
    const uint64_t now_us = NowUs();
    if (last_sent_us_ && inbound_.empty() && outbound_.empty()) {
      // The tool speaks after the device had its say: its reaction.
      const uint64_t gap = now_us - *last_sent_us_;
      if (gap < kReactionLimitUs) stats_.reaction_us.push_back(gap);
    }
    last_sent_us_.reset();
    log_.Add({Now(), Direction::kToolToDevice, TrafficEvent::kData, {buffer, buffer + n}, {}});
    // The device hears each byte once its ten bits have crossed the line.
    stats_.to_device += uint64_t(n);
    stats_.wire_us += uint64_t(n) * WireTimeUs();
    for (ssize_t i = 0; i < n; ++i) {
      rx_free_us_ = std::max(rx_free_us_, now_us) + ByteTimeUs();
      inbound_.push_back({rx_free_us_, false, buffer[i], {}});
    }
  }

  void HearDue() {
    while (!inbound_.empty() && inbound_.front().due_us <= NowUs()) {
      const Inbound in = inbound_.front();
      inbound_.pop_front();
      if (inbound_.empty() && !in.is_line) stats_.late_us.push_back(NowUs() - in.due_us);
      // The device's clock reads the time the event was due, not when this process got to it.
      const uint32_t at = uint32_t(in.due_us / 1000);
      if (in.is_line) {
        device_line_ = in.line;
        Schedule(device_->OnLineChange(device_line_, at), at);
      } else {
        Schedule(device_->OnByteFromTool(in.byte, at, device_line_), at);
      }
    }
  }

  void RunDueActions() {
    for (int i = 0; i < kActionsPerStep; ++i) {
      const std::optional<uint32_t> due = device_->NextActionMs();
      if (!due || *due > Now()) return;
      Schedule(device_->OnAction(*due, device_line_), *due);
    }
  }

  // The device sends `reply` its delay after `now`, and what it sends later after that; the
  // faults act at once, and a late line adds its delay on top. Answers never overtake each other.
  void Schedule(const DeviceReply& reply, uint32_t now) {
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
    if (!due.empty()) {
      Write(due);
      if (outbound_.empty()) last_sent_us_ = now_us;
    }
  }

  void Write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    for (int tries = 0; port_.present() && done < bytes.size() && tries < 50; ++tries) {
      const ssize_t n = write(port_.master(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      pollfd p = {port_.master(), POLLOUT, 0};
      poll(&p, 1, 20);
    }
    if (done < bytes.size()) {
      log_.Add({Now(),
                Direction::kDeviceToTool,
                TrafficEvent::kDropped,
                {bytes.begin() + done, bytes.end()},
                port_.present() ? "the tool does not read" : "the port is gone"});
    }
  }

  const Options& options_;
  PtyPort& port_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  FrameResponder* responder_ = nullptr;  // the device, when it only answers frames
  FamilyDevice* family_ = nullptr;       // the device, when it is a whole device of its code
  BusLine* bus_ = nullptr;               // the device, when it is a line of bus modules
  FilePanel* panel_ = nullptr;           // the device, when it is a panel that fetches files
  std::unique_ptr<SimDevice> device_;
  FaultInjector to_tool_faults_;
  TrafficLog log_;
  LineSettings line_;         // the line as the tool set it last
  LineSettings device_line_;  // the line as the device knows it: behind while bytes cross
  std::deque<Inbound> inbound_;
  std::deque<Outbound> outbound_;
  uint64_t rx_free_us_ = 0;  // when the line towards the device is free again
  uint64_t tx_free_us_ = 0;  // when the line towards the tool is free again
  struct {
    uint64_t to_device = 0, to_tool = 0, wire_us = 0, device_ms = 0;
    std::vector<uint64_t> late_us;
    std::vector<uint64_t> reaction_us;
  } stats_;
  std::optional<uint64_t> last_sent_us_;  // when the device's last byte went to the tool
};

int Main(int argc, char** argv) {
  Options options;
  std::string type;
  CLI::App app{"A simulated device on a pseudo-terminal, linked as DIR/COM<port>."};
  CLI::Option* dir_option = app.add_option("--dir", options.dir, "Folder for the COM<port> link");
  app.add_option("--port", options.port, "Port number: the link is COM<port>")
      ->check(CLI::Range(1, 255));
  CLI::Option* type_option =
      app.add_option("--type", type, "Device-type code of the catalogue; selects the frame kind");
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
  app.add_option("--unconfirmed-sessions", options.unconfirmed_sessions,
                 "FROM[:COUNT]: session starts FROM.. (from 1 in each stay in the bootloader) "
                 "are taken but their '+' is lost")
      ->check(CLI::Validator(
          [](std::string& v) {
            const size_t colon = v.find(':');
            const auto whole = [](const std::string& t) {
              return !t.empty() && t.size() < 6 &&
                     t.find_first_not_of("0123456789") == std::string::npos;
            };
            const bool ok = colon == std::string::npos
                                ? whole(v)
                                : whole(v.substr(0, colon)) && whole(v.substr(colon + 1));
            return ok ? std::string() : std::string("FROM or FROM:COUNT, whole numbers");
          },
          "FROM[:COUNT]"));
  app.add_flag("--two-modules", options.two_modules,
               "The bootloader has two ISP modules (its identification says so; 'L' answers)");
  app.add_flag("!--no-uart-timing", options.uart_timing,
               "Pass bytes at once instead of at the pace of the line's speed");
  std::vector<std::string> modules;
  CLI::Option* bus_flag =
      app.add_flag("--bus", options.bus, "An RS-485 line of expander modules (give --module)");
  app.add_option("--module", modules,
                 "ADDR:TYPE:IMAGE[:key=value...]: a module on the bus (repeatable; keys kind, "
                 "boot, state, delay, start, erase, restart, run, unstable, silent-after, "
                 "drop-every, lose, miss-erase, miss-restart, mute-query)")
      ->needs(bus_flag);
  std::string folder;
  CLI::Option* panel_flag = app.add_flag(
      "--panel", options.panel, "A control panel that fetches and checks files (give --folder)");
  app.add_option("--folder", folder, "The folder of the \"*.gcd\" files the tool serves")
      ->needs(panel_flag);
  panel_flag->excludes(bus_flag);
  CLI::Option* usb_flag = app.add_flag(
      "--usb", options.usb, "USB HID devices of --type on an emulation socket (give --socket)");
  app.add_option("--socket", options.socket, "The Unix socket the program connects to")
      ->needs(usb_flag);
  app.add_option("--count", options.count, "How many identical devices (ids 1..N; 0: none is attached)")
      ->needs(usb_flag)
      ->check(CLI::Range(0, 64));
  app.add_option("--companion", options.companion,
                 "TYPE:IMAGE[:key=value...]: the module (100, 308, 39) behind a host of 41, 105, "
                 "261 or 307, holding IMAGE (keys programming=MS, expect=IMAGE)")
      ->needs(usb_flag);
  app.add_option("--expect", options.expect,
                 "The summary tells whether each device's flash holds this image")
      ->needs(usb_flag)
      ->check(CLI::ExistingFile);
  app.add_option("--lose-report", options.lose_report,
                 "Each device loses its Nth input report (counted from 1)")
      ->needs(usb_flag)
      ->check(CLI::PositiveNumber);
  app.add_option("--unplug-after-writes", options.unplug_after_writes,
                 "Each device is pulled off the bus for good after this many page writes")
      ->needs(usb_flag)
      ->check(CLI::PositiveNumber);
  app.add_flag("--no-return", options.no_return,
               "After its restart a device leaves the bus and never comes back")
      ->needs(usb_flag);
  usb_flag->excludes(bus_flag)->excludes(panel_flag)->excludes(dir_option);
  for (const char* single :
       {"--type", "--frames-only", "--relay-ff", "--flash", "--isp-version", "--restarted",
        "--blank-fails", "--unconfirmed-sessions", "--two-modules"}) {
    bus_flag->excludes(app.get_option(single));
    panel_flag->excludes(app.get_option(single));
    if (std::strcmp(single, "--type") != 0 && std::strcmp(single, "--flash") != 0) {
      usb_flag->excludes(app.get_option(single));
    }
  }
  for (const char* serial_only : {"--port", "--late", "--drop-every", "--corrupt-every",
                                  "--silent-after", "--exit-after-frames", "--no-uart-timing"}) {
    usb_flag->excludes(app.get_option(serial_only));
  }
  CLI11_PARSE(app, argc, argv);
  if (!options.usb && options.dir.empty()) {
    std::fprintf(stderr, "isp-sim: --dir is required\n");
    return 1;
  }
  if (options.usb && options.socket.empty()) {
    std::fprintf(stderr, "isp-sim: --usb needs --socket PATH\n");
    return 1;
  }
  if (options.panel) {
    if (folder.empty()) {
      std::fprintf(stderr, "isp-sim: --panel needs --folder DIR\n");
      return 1;
    }
    std::string error;
    std::optional<PanelFolder> files = ReadPanelFolder(folder, &error);
    if (!files) {
      std::fprintf(stderr, "isp-sim: %s\n", error.c_str());
      return 1;
    }
    options.panel_files = std::move(*files);
  } else if (options.bus) {
    if (modules.empty()) {
      std::fprintf(stderr, "isp-sim: --bus needs at least one --module\n");
      return 1;
    }
    for (const std::string& text : modules) {
      BusModuleSetup setup;
      std::string path, error;
      if (!ParseModuleText(text, &setup, &path, &error)) {
        std::fprintf(stderr, "isp-sim: --module %s: %s\n", text.c_str(), error.c_str());
        return 1;
      }
      std::ifstream in(path, std::ios::binary);
      setup.image.assign(std::istreambuf_iterator<char>(in), {});
      if (!in.good() && !in.eof()) setup.image.clear();
      if (setup.image.empty()) {
        std::fprintf(stderr, "isp-sim: --module %s: cannot read the image %s\n", text.c_str(),
                     path.c_str());
        return 1;
      }
      options.bus_modules.push_back(std::move(setup));
    }
  } else if (type_option->count() == 0) {
    std::fprintf(stderr, "isp-sim: --type, --bus or --panel is required\n");
    return 1;
  } else if (const std::optional<uint16_t> code = CatalogueCode(type)) {
    if (options.usb && !IsUsbDeviceType(*code)) {
      std::fprintf(stderr, "isp-sim: --type %s: not a device type served over USB HID\n",
                   type.c_str());
      return 1;
    }
    options.type = *code;
  } else {
    std::fprintf(stderr, "isp-sim: --type %s: the catalogue has no such device-type code\n",
                 type.c_str());
    return 1;
  }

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

  if (options.usb) {
    UsbPlay play;
    if (!MakeUsbPlay(options, &play)) return 1;
    UsbEmulator emulator(std::move(play), log_file);
    std::string error;
    if (!emulator.Listen(options.socket, &error)) {
      std::fprintf(stderr, "isp-sim: %s\n", error.c_str());
      return 1;
    }
    std::printf("ready USB %s\n", options.socket.c_str());
    std::fflush(stdout);
    const int rc = emulator.Run(g_stop);
    emulator.PrintSummary(stdout);
    return rc;
  }

  const std::string name = "COM" + std::to_string(options.port);
  PtyPort port(options.dir + "/" + name);
  std::string error;
  if (!port.Create(&error)) {
    std::fprintf(stderr, "isp-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("ready %s %s\n", name.c_str(), port.slave_path().c_str());
  std::fflush(stdout);

  // A UART hands each byte over at the end of its ten bits: the sleeps until then must not run
  // over by the kernel's default timer slack (50 us, a third of a byte at 115200 bps, and paid
  // on every answer).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  Server server(options, port, log_file);
  int rc = server.Run();
  if (rc == 0) rc = server.PanelResult();
  server.PrintBusSummary(stdout);
  server.PrintMismatches(stderr);
  server.PrintStats(stderr);
  return rc;
}

}  // namespace
}  // namespace isp::sim

int main(int argc, char** argv) {
  // Caught here, an exception unwinds Main, whose port removes the link on its way out.
  try {
    return isp::sim::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "isp-sim: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "isp-sim: ended by an unexpected error\n");
  }
  return 1;
}
