/*
 * Plays simulated USB HID devices to one program over a Unix stream socket, one JSON object per
 * line each way. Run accepts a single connection, then loops: it polls the socket, hands whole
 * lines through ReadFromProgram to HandleLine, and calls StepDevices, which moves the devices on
 * to now and sends their input reports, departures and arrivals. Nothing about devices is sent
 * before the program's "hello". Each Device entry records whether the program believes it attached
 * and how many departures and returns were already told. StepDevices compares those counts with
 * the device's own to find what is new.
 */
#include "tools/isp-sim/usb_emulator.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/traffic_log.h"
#include "sim/usb_device_text.h"

namespace isp::sim {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The devices' language-ID string, as their string descriptor 0 gives it.
constexpr char kLanguage[] = "0409";
// A line from the program may be no longer.
constexpr size_t kMaxLineBytes = 1 << 20;
// How much of a malformed line its note on stderr quotes.
constexpr size_t kQuotedBytes = 160;
// The longest wait between two looks at the devices and the stop signal.
constexpr int kIdleWaitMs = 250;

// Gives -1 for any character that is not a hex digit, which ParseReport takes as a reject.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits per byte, bytes separated by single spaces; at least one byte.
bool ParseReport(std::string_view text, Report* report) {
  // N bytes take 3N - 1 characters, so the length leaves 2 when divided by 3; "0A FF" is 5
  // characters. Empty text fails here.
  if (text.size() % 3 != 2) return false;
  for (size_t i = 0; i < text.size(); i += 3) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    // The separator test is skipped after the last byte, where no space follows.
    if (high < 0 || low < 0 || (i + 2 < text.size() && text[i + 2] != ' ')) return false;
    report->push_back(uint8_t(high << 4 | low));
  }
  return true;
}

// The quote is cut to `kQuotedBytes`, and "..." marks that the line went on.
void Malformed(std::string_view line, const char* why) {
  const std::string_view quoted = line.substr(0, kQuotedBytes);
  std::fprintf(stderr, "isp-sim: ignored a line from the program (%s): %.*s%s\n", why,
               int(quoted.size()), quoted.data(), quoted.size() < line.size() ? "..." : "");
}

}  // namespace

// Every device is built from the same setup, and each one loses the same numbered input report.
UsbEmulator::UsbEmulator(UsbPlay play, FILE* log) : play_(std::move(play)), log_(log) {
  for (int i = 0; i < play_.count; ++i) {
    Device d;
    d.device = std::make_unique<UsbDevice>(play_.device);
    if (play_.lose_report > 0) d.device->LoseInputReport(play_.lose_report);
    devices_.push_back(std::move(d));
  }
}

UsbEmulator::~UsbEmulator() {
  if (socket_ >= 0) close(socket_);
  // The socket file is unlinked only when Listen succeeded, since a failed Listen resets
  // `listener_`.
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
  }
}

bool UsbEmulator::Listen(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` must also hold the terminating NUL, so the path has to be strictly shorter than it.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "the socket path " + path + " is too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  unlink(path.c_str());  // a socket left behind by an earlier run
  // A backlog of 1 fits the single connection Run serves.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 1) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    close(listener_);
    listener_ = -1;
    return false;
  }
  path_ = path;
  return true;
}

uint32_t UsbEmulator::Now() const {
  // Milliseconds since construction, held in 32 bits.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count());
}

int UsbEmulator::WaitMs() const {
  const uint32_t now = Now();
  int wait = kIdleWaitMs;
  for (const Device& d : devices_) {
    if (const std::optional<uint32_t> due = d.device->NextDueMs()) {
      // A due time already passed gives 0, so poll returns at once; due at 1200 with now 1000
      // waits 200 ms, and nothing waits longer than 250.
      wait = std::min(wait, *due > now ? int(*due - now) : 0);
    }
  }
  return wait;
}

int UsbEmulator::Run(const volatile std::sig_atomic_t& stop) {
  // The poll timeout lets `stop` be looked at every 250 ms; an interrupted poll or a failed
  // accept4 just goes round again.
  while (!stop && socket_ < 0) {
    pollfd p = {listener_, POLLIN, 0};
    const int ready = poll(&p, 1, kIdleWaitMs);
    if (ready < 0 && errno != EINTR) {
      std::perror("isp-sim: poll");
      return 1;
    }
    if (ready > 0) socket_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  while (!stop) {
    pollfd p = {socket_, POLLIN, 0};
    // The devices wait for the program's hello before they are there at all.
    const int ready = poll(&p, 1, greeted_ ? WaitMs() : kIdleWaitMs);
    if (ready < 0 && errno != EINTR) {
      std::perror("isp-sim: poll");
      return 1;
    }
    // A hang-up also makes the socket readable; read then returns 0 and the session ends with 0.
    if (ready > 0 && !ReadFromProgram()) return 0;
    // Devices move on after every wake, whether data came or the wait ran out.
    if (greeted_) StepDevices();
  }
  return 0;
}

bool UsbEmulator::ReadFromProgram() {
  char buffer[4096];
  const ssize_t n = read(socket_, buffer, sizeof buffer);
  // An interrupted or would-block read keeps the session; any other read error ends it like a
  // close.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  std::string_view data(buffer, size_t(n));
  while (!data.empty()) {
    const size_t newline = data.find('\n');
    const std::string_view piece = data.substr(0, newline);
    // A line may arrive over several reads, so its start waits in `pending_`.
    if (!skipping_) pending_.append(piece);
    // Past the limit, everything up to the next newline is dropped and the line is reported once.
    if (pending_.size() > kMaxLineBytes) {
      if (!skipping_) Malformed(pending_, "longer than 1 MiB");
      skipping_ = true;
      pending_.clear();
    }
    if (newline == std::string_view::npos) break;
    data.remove_prefix(newline + 1);
    if (!skipping_) {
      // A CRLF ending is accepted, and empty lines are ignored.
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (!pending_.empty()) HandleLine(pending_);
    }
    skipping_ = false;
    pending_.clear();
  }
  return true;
}

void UsbEmulator::HandleLine(std::string_view line) {
  Log("prog>emu", line);
  // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing.
  const Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return Malformed(line, "not a JSON object");
  const auto op = object.find("op");
  if (op == object.end() || !op->is_string()) return Malformed(line, "no \"op\"");
  if (*op == "hello") {
    // A second hello is ignored, so the devices are not announced twice.
    if (greeted_) return;
    greeted_ = true;
    for (size_t i = 0; i < devices_.size(); ++i) Arrive(i + 1);
    return;
  }
  // An unknown op is passed over without a note on stderr.
  if (*op != "output") return;  // an op of a later program
  if (!greeted_) return Malformed(line, "output before hello");
  const auto id = object.find("id");
  // A negative or fractional id is not an unsigned number and is rejected.
  if (id == object.end() || !id->is_number_unsigned()) return Malformed(line, "no \"id\"");
  const uint64_t k = id->get<uint64_t>();
  if (k == 0 || k > devices_.size()) return Malformed(line, "no device of that id");
  const auto hex = object.find("report");
  Report report;
  if (hex == object.end() || !hex->is_string() || !ParseReport(hex->get<std::string>(), &report)) {
    return Malformed(line, "no report in hex bytes");
  }
  Device& d = devices_[k - 1];
  // A report written just before the device left reaches no one.
  if (d.announced) d.device->OnOutputReport(report, Now());
}

void UsbEmulator::StepDevices() {
  const uint32_t now = Now();
  for (size_t i = 0; i < devices_.size(); ++i) {
    Device& d = devices_[i];
    const uint64_t id = i + 1;
    // Reports come before a departure in the same step: they were due while it was there.
    for (const Report& report : d.device->TakeInputReports(now)) {
      if (!d.announced) continue;
      Send(OrderedJson{{"op", "input"}, {"id", id}, {"report", HexBytes(report)}}.dump());
    }
    // Comparing counts means several departures within one step produce a single "remove".
    if (d.device->departures() > d.departures) {
      d.departures = d.device->departures();
      if (d.announced) Send(OrderedJson{{"op", "remove"}, {"id", id}}.dump());
      d.announced = false;
    }
    if (d.device->returns() > d.returns) {
      d.returns = d.device->returns();
      // A device that came back and left again within the same step is not announced.
      if (d.device->attached()) Arrive(id);
    }
  }
}

void UsbEmulator::Arrive(uint64_t id) {
  Device& d = devices_[id - 1];
  const HidDeviceInfo info = d.device->Info();
  Send(OrderedJson{{"op", "arrive"},
                   {"id", id},
                   {"vendor_id", info.vendor_id},
                   {"product_id", info.product_id},
                   {"product", info.product},
                   {"serial", info.serial},
                   {"manufacturer", info.manufacturer},
                   {"language", kLanguage},
                   {"input_length", info.input_length},
                   {"output_length", info.output_length}}
           .dump());
  // The device counts as announced even if the send failed; the closed socket then ends the
  // session.
  d.announced = true;
}

void UsbEmulator::Send(const std::string& line) {
  Log("emu>prog", line);
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    const ssize_t n = send(socket_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the program has gone; its closing ends the session at the next read
    }
  }
}

void UsbEmulator::Log(const char* direction, std::string_view line) {
  if (log_ == nullptr) return;
  std::fprintf(log_, "%10u ms  %s  %.*s\n", Now(), direction, int(line.size()), line.data());
  std::fflush(log_);
}

void UsbEmulator::PrintSummary(FILE* out) {
  // Turns an expected image into a pointer, null when none was given.
  const auto given = [](const std::optional<std::vector<uint8_t>>& image) {
    return image ? &*image : nullptr;
  };
  for (size_t i = 0; i < devices_.size(); ++i) {
    UsbDevice& device = *devices_[i].device;
    std::fprintf(out, "%s\n", UsbDeviceSummary(int(i + 1), device, given(play_.expect)).c_str());
    // A second line is printed only for a device that has a module behind it.
    if (device.companion() != nullptr) {
      std::fprintf(out, "%s\n",
                   UsbCompanionSummary(int(i + 1), device, given(play_.expect_companion)).c_str());
    }
  }
  std::fflush(out);
}

}  // namespace isp::sim
