/*
 * Plays HID devices through an emulator on a Unix stream socket, one JSON object per line. The
 * constructor sends the hello and starts a reader thread. ReadLines splits the stream into lines,
 * and HandleLine, with the CompactInput fast path, turns each line into changes of the attached
 * map and queued events; Disconnected removes every device when the stream ends. WriteReport runs
 * on the procedure's thread, checks the same state under mutex_ and sends an output line through
 * SendLine, which send_mutex_ keeps whole. Every event is pushed while mutex_ is held, so the
 * queue's order matches the order of the state changes the other thread can see.
 */
#include "transport/hid_emulation_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

namespace isp {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A line from the emulator may be no longer (a 64 KiB report in hex is under 200 KiB).
constexpr size_t kMaxLineBytes = 1 << 20;
// How much of a malformed line its log entry quotes.
constexpr size_t kQuotedBytes = 160;
// A send that makes no progress for this long is given up.
constexpr int kSendStallSeconds = 5;

// Refusal texts WriteReport returns; the tests compare the removed and closed texts literally.
constexpr char kNoDeviceText[] = "No emulated USB device is in use.";
constexpr char kRemovedText[] = "The emulated USB device has been removed.";
constexpr char kClosedText[] = "The USB emulator has closed the connection.";
constexpr char kStalledText[] = "The USB emulator takes no data.";

// Upper-case hex with one space between bytes and none at the ends, the form ParseHexBytes reads
// back: {0x01, 0x8F} gives "01 8F", and an empty span gives an empty string.
std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits per byte, bytes separated by single spaces; at least one byte.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
  // n bytes take 3n - 1 characters, so any other length fails at once: "01 00" is 5 long (5 % 3 ==
  // 2), while "", "0100" and "01  00" are rejected here.
  if (text.size() % 3 != 2) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 3) {
    // Each pair after the first needs a space before it; "01-00" passes the length test but fails
    // here.
    if (i > 0 && text[i - 1] != ' ') return false;
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(uint8_t(high << 4 | low));
  }
  return true;
}

// Only a JSON number stored as unsigned passes, so negative and fractional values fail as well as
// ones above `max`; on that last failure `*value` has already been written.
bool GetUnsigned(const Json& object, const char* key, uint64_t max, uint64_t* value) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return false;
  *value = it->get<uint64_t>();
  return *value <= max;
}

// Narrows to 16 bits only after the range check, so 70000 fails rather than wrapping.
bool GetU16(const Json& object, const char* key, uint16_t* value) {
  uint64_t wide = 0;
  if (!GetUnsigned(object, key, 0xFFFF, &wide)) return false;
  *value = uint16_t(wide);
  return true;
}

bool GetString(const Json& object, const char* key, std::string* value) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  *value = it->get<std::string>();
  return true;
}

// Any unsigned 64-bit id is accepted.
bool GetId(const Json& object, uint64_t* id) { return GetUnsigned(object, "id", UINT64_MAX, id); }

// Every field is required; on failure `info` may be half filled and the caller discards it. The
// language string is read only to be compared with the serial.
bool ParseArrival(const Json& object, HidDeviceInfo* info) {
  std::string language;
  if (!GetId(object, &info->id) || !GetU16(object, "vendor_id", &info->vendor_id) ||
      !GetU16(object, "product_id", &info->product_id) ||
      !GetString(object, "product", &info->product) ||
      !GetString(object, "serial", &info->serial) ||
      !GetString(object, "manufacturer", &info->manufacturer) ||
      !GetString(object, "language", &language) ||
      !GetU16(object, "input_length", &info->input_length) ||
      !GetU16(object, "output_length", &info->output_length)) {
    return false;
  }
  // A device without a serial string answers the serial request with its language IDs.
  if (info->serial == language) info->serial.clear();
  return true;
}

// Compact output with no spaces; invalid UTF-8 in a string is replaced rather than making dump
// throw. Ordered JSON keeps keys in insertion order, so the hello text is fixed and the tests
// match it exactly.
std::string Dump(const OrderedJson& object) {
  return object.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void LogToStderr(std::string_view text) {
  // The precision bounds the print, as a string_view need not end in a null.
  std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
}

}  // namespace

EmulatedHidBackend::EmulatedHidBackend(int socket_fd, std::string version, LogFn log)
    : socket_fd_(socket_fd), log_(log ? std::move(log) : LogFn(LogToStderr)) {
  // FD_CLOEXEC keeps the socket out of child processes; the factory creates it so already, but a
  // caller may pass any descriptor.
  fcntl(socket_fd_, F_SETFD, FD_CLOEXEC);
  timeval stall{.tv_sec = kSendStallSeconds, .tv_usec = 0};
  // With a send timeout, a send that moves no bytes for kSendStallSeconds fails with EAGAIN or
  // EWOULDBLOCK, which WriteReport reports as kStalledText.
  setsockopt(socket_fd_, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  int fds[2];
  // The stop pipe lets the destructor wake the reader; if pipe fails, both ends stay -1 and the
  // destructor shuts the socket down instead.
  if (pipe(fds) == 0) {
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    stop_read_ = fds[0];
    stop_write_ = fds[1];
  }
  OrderedJson hello = {{"op", "hello"}, {"program", "isp"}, {"version", std::move(version)}};
  int error = 0;
  // A hello that cannot be sent means the emulator has gone; the reader finds that out.
  SendLine(Dump(hello), &error);
  // Started last, once every member the reader touches is set.
  reader_ = std::thread([this] { ReadLines(); });
}

EmulatedHidBackend::~EmulatedHidBackend() {
  // One byte on the stop pipe makes the reader's poll return, and it leaves without calling
  // Disconnected, so destruction queues no removal events.
  if (stop_write_ >= 0) {
    const char one = 1;
    [[maybe_unused]] ssize_t n = write(stop_write_, &one, 1);
  } else {
    shutdown(socket_fd_, SHUT_RDWR);  // wakes the reader as a closing emulator would
  }
  // Joined before any close, so the reader never polls or reads a closed descriptor.
  if (reader_.joinable()) reader_.join();
  close(socket_fd_);
  if (stop_read_ >= 0) close(stop_read_);
  if (stop_write_ >= 0) close(stop_write_);
}

bool EmulatedHidBackend::HasDevice() const {
  std::lock_guard lock(mutex_);
  return open_.has_value();
}

int EmulatedHidBackend::OutputReportLength() const {
  std::lock_guard lock(mutex_);
  return open_ ? open_info_.output_length : 0;
}

bool EmulatedHidBackend::WriteReport(std::span<const uint8_t> report, std::string* error_text,
                                     uint32_t* error_code) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    const char* refusal = nullptr;
    // Checked in this order, so after the emulator has gone the closed text wins even while a
    // device is still open.
    if (!connected_) {
      refusal = kClosedText;
      *error_code = EPIPE;
    } else if (!open_) {
      refusal = kNoDeviceText;
      *error_code = ENODEV;
    } else if (!attached_.contains(*open_)) {
      refusal = kRemovedText;
      *error_code = ENODEV;
    }
    if (refusal != nullptr) {
      *error_text = refusal;
      return false;
    }
    // Only the id is copied out; the lock is released before sending, so a send stalling for up to
    // kSendStallSeconds does not hold up the reader, which needs mutex_ for every line.
    id = *open_;
  }
  // Written by hand: every report of a firmware write passes here, and the line has no text
  // that would need escaping.
  std::string output = "{\"op\":\"output\",\"id\":" + std::to_string(id) + ",\"report\":\"";
  output += HexBytes(report);
  output += "\"}";
  int error = 0;
  if (SendLine(output, &error)) return true;
  *error_code = uint32_t(error);
  // EPIPE comes back rather than a signal because SendLine passes MSG_NOSIGNAL.
  if (error == EPIPE || error == ECONNRESET) {
    *error_text = kClosedText;
  } else if (error == EAGAIN || error == EWOULDBLOCK) {
    *error_text = kStalledText;
  } else {
    *error_text = std::strerror(error);
  }
  return false;
}

std::vector<HidDeviceInfo> EmulatedHidBackend::Enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<HidDeviceInfo> all;
  // Ordered by id, as attached_ is a std::map.
  for (const auto& [id, info] : attached_) all.push_back(info);
  return all;
}

bool EmulatedHidBackend::Open(uint64_t id) {
  std::lock_guard lock(mutex_);
  // Any previous open is dropped first, so a failed Open leaves no device in use.
  open_.reset();
  auto it = attached_.find(id);
  if (it == attached_.end()) return false;
  open_ = id;
  // A copy, so OutputReportLength still answers after the device leaves attached_.
  open_info_ = it->second;
  return true;
}

// The reader pushes a device's input only under the lock and only while the device is in use,
// so nothing of it is pushed once Close has returned.
void EmulatedHidBackend::Close() {
  std::lock_guard lock(mutex_);
  open_.reset();
}

void EmulatedHidBackend::ReadLines() {
  std::string pending;
  bool skipping = false;  // inside a line that grew too long, up to its newline
  // Handles one complete line: a trailing CR is dropped, blank or whitespace-only lines are
  // skipped without logging, and a malformed line is logged with at most kQuotedBytes of it, plus
  // "..." when cut.
  auto handle = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    std::string why;
    if (HandleLine(line, &why)) return;
    std::string quoted(line.substr(0, kQuotedBytes));
    if (line.size() > kQuotedBytes) quoted += "...";
    log_("USB emulation: ignored a line (" + why + "): " + quoted);
  };

  pollfd fds[2] = {{.fd = socket_fd_, .events = POLLIN, .revents = 0},
                   {.fd = stop_read_, .events = POLLIN, .revents = 0}};
  char buffer[4096];
  for (;;) {
    // Waits without a timeout; without a stop pipe only the socket is watched. A poll failure
    // other than EINTR ends the loop as a disconnection does.
    if (poll(fds, stop_read_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before the socket, so a stop wins even when data is waiting.
    if (fds[1].revents != 0) return;  // stopping: the devices stay as they are
    ssize_t n = recv(socket_fd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the stream; an error other than EINTR or EAGAIN is treated the same.
    if (n <= 0) break;
    pending.append(buffer, size_t(n));
    size_t start = 0;
    // Every complete line in the buffer is handled; `start` ends just past the last newline found.
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (skipping) {
        // The first newline seen while skipping ends the overlong line; the piece before it
        // belongs to that line, so it is dropped.
        skipping = false;
        continue;
      }
      handle(std::string_view(pending).substr(start, end - start));
    }
    // Keeps only the unfinished tail for the next recv.
    pending.erase(0, start);
    // A tail over kMaxLineBytes without a newline is logged once and dropped; from then on
    // everything is discarded up to the next newline.
    if (!skipping && pending.size() > kMaxLineBytes) {
      log_("USB emulation: ignored a line (longer than " + std::to_string(kMaxLineBytes) +
           " bytes)");
      skipping = true;
    }
    if (skipping) pending.clear();
  }
  // The emulator's last line may lack its newline.
  if (!skipping) handle(pending);
  // Reached on end of stream or failure, never on a stop.
  Disconnected();
}

namespace {

// The input report of a line written in the compact form {"op":"input","id":N,"report":"HEX"}
// (as isp-sim writes them), read without building a JSON object: a firmware write brings one
// per reply. Nothing for any other line, which goes the whole way.
bool CompactInput(std::string_view line, uint64_t* id, std::vector<uint8_t>* report) {
  constexpr std::string_view kHead = R"({"op":"input","id":)";
  constexpr std::string_view kMiddle = R"(,"report":")";
  constexpr std::string_view kTail = R"("})";
  // Exact byte match: any other key order, spacing or extra field fails here and goes to the JSON
  // path.
  if (!line.starts_with(kHead) || !line.ends_with(kTail)) return false;
  line.remove_prefix(kHead.size());
  line.remove_suffix(kTail.size());
  uint64_t value = 0;
  size_t digits = 0;
  for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
    // At most 19 digits are taken, and 10^19 - 1 is below 2^64, so `value` cannot overflow.
    if (digits >= 19) return false;  // leave big numbers to the JSON reader
    value = value * 10 + uint64_t(line[digits] - '0');
  }
  // A leading zero, as in "01", is no JSON number, so such ids are left to the JSON reader, which
  // rejects them.
  if (digits == 0 || (digits > 1 && line[0] == '0')) return false;
  line.remove_prefix(digits);
  if (!line.starts_with(kMiddle)) return false;
  line.remove_prefix(kMiddle.size());
  // A bad report also falls through to the JSON path, which parses the line again and gives the
  // reason that is logged.
  if (!ParseHexBytes(line, report)) return false;
  *id = value;
  return true;
}

}  // namespace

bool EmulatedHidBackend::HandleLine(std::string_view line, std::string* why) {
  uint64_t input_id = 0;
  std::vector<uint8_t> input;
  if (CompactInput(line, &input_id, &input)) return TakeInput(input_id, std::move(input), why);
  // Parses without exceptions; a syntax error gives a discarded value.
  Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    *why = "not a JSON object";
    return false;
  }
  std::string op;
  if (!GetString(object, "op", &op)) {
    *why = "no \"op\"";
    return false;
  }
  uint64_t id = 0;
  if (op == "arrive") {
    HidDeviceInfo info;
    if (!ParseArrival(object, &info)) {
      *why = "an arrival lacks a field or has one of the wrong type";
      return false;
    }
    std::lock_guard lock(mutex_);
    // A duplicate arrival is malformed and changes nothing, so the first device's info stays.
    if (attached_.contains(info.id)) {
      *why = "device " + std::to_string(info.id) + " is attached already";
      return false;
    }
    // Map and queue change under the same lock, so an arrival event is never taken before
    // Enumerate can list the device.
    attached_[info.id] = info;
    queue_.Push(HidEvent::Arrival(std::move(info)));
    return true;
  }
  // These three need an id; "arrive" reads its id in ParseArrival.
  if (op == "remove" || op == "read_error" || op == "input") {
    if (!GetId(object, &id)) {
      *why = "no device id";
      return false;
    }
  }
  if (op == "remove") {
    std::lock_guard lock(mutex_);
    // Removing an unknown or already removed device is accepted without an event.
    if (attached_.erase(id) > 0) queue_.Push(HidEvent::Removal(id));
    return true;
  }
  if (op == "read_error") {
    std::lock_guard lock(mutex_);
    // A read error counts only for the device in use that is still attached; others are dropped
    // without logging.
    if (open_ == id && attached_.contains(id)) queue_.Push(HidEvent::ReadError(id));
    return true;
  }
  if (op == "input") {
    std::string hex;
    std::vector<uint8_t> report;
    if (!GetString(object, "report", &hex) || !ParseHexBytes(hex, &report)) {
      *why = "no report in hex bytes";
      return false;
    }
    return TakeInput(id, std::move(report), why);
  }
  // Unknown ops are accepted without a log entry.
  return true;  // an op of a later emulator
}

bool EmulatedHidBackend::TakeInput(uint64_t id, std::vector<uint8_t> report, std::string* why) {
  std::lock_guard lock(mutex_);
  auto it = attached_.find(id);
  if (it == attached_.end()) return true;  // a device that is not there has no reader
  // One byte more than input_length is allowed: with input_length 4, five bytes pass and six fail.
  if (report.size() > size_t(it->second.input_length) + 1) {
    *why = "a report longer than the device's input reports";
    return false;
  }
  // Input of an attached device that is not in use is accepted and dropped.
  if (open_ == id) queue_.Push(HidEvent::Input(id, std::move(report)));
  return true;
}

void EmulatedHidBackend::Disconnected() {
  std::lock_guard lock(mutex_);
  // Set under the same lock as the removals, so a WriteReport that sees them also sees the closed
  // connection.
  connected_ = false;
  // Removal events come in ascending id order, the map's order; open_ stays set until Close, so
  // HasDevice still answers true.
  for (const auto& [id, info] : attached_) queue_.Push(HidEvent::Removal(id));
  attached_.clear();
}

bool EmulatedHidBackend::SendLine(const std::string& line, int* error) {
  std::lock_guard lock(send_mutex_);
  // The newline is added here; callers pass a line without one.
  std::string framed = line + '\n';
  size_t sent = 0;
  while (sent < framed.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE. A
    // short send is continued from where it stopped.
    ssize_t n = send(socket_fd_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return false;
    }
    sent += size_t(n);
  }
  return true;
}

std::unique_ptr<EmulatedHidBackend> MakeEmulatedHidBackend(const std::string& path,
                                                           std::string version,
                                                           std::string* error_text,
                                                           EmulatedHidBackend::LogFn log) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating null, hence >=; an empty path is refused too.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error_text = "The USB emulator's socket path \"" + path + "\" is empty or too long.";
    return nullptr;
  }
  // The zeroed address supplies the terminating null.
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error_text =
        std::string("Cannot create a socket for the USB emulator: ") + std::strerror(errno);
    return nullptr;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    *error_text = "Cannot connect to the USB emulator at " + path + ": " + std::strerror(errno);
    // A failed connect closes the socket, so the descriptor does not outlive the call.
    close(fd);
    return nullptr;
  }
  return std::make_unique<EmulatedHidBackend>(fd, std::move(version), std::move(log));
}

}  // namespace isp
