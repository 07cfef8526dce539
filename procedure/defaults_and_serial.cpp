#include "procedure/defaults_and_serial.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "link/entry_handshakes.h"
#include "link/authenticator.h"
#include "transport/serial_port.h"
#include "base/operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

// ---- Default settings ----
constexpr std::string_view kDefaultsText = "Restoring default settings";  // caption and line
constexpr std::string_view kDefaultsPrompt =
    "Restore default settings ?  If yes, enter the following text (4 chars): ";
// The package firmware's minor version from which a device keeps its defaults apart.
constexpr std::string_view kDefaultsFromMinorVersion = "09";
constexpr int kCodeLetters = 4;
constexpr int kAlphabet = 26;
// The pause after the handshake: OpTimer runs from the first value down to the second.
constexpr uint32_t kPauseFromMs = 1000;
constexpr uint32_t kPauseToMs = 750;

// ---- Serial number ----
constexpr std::string_view kReadingLine = "Reading serial number";
constexpr std::string_view kWritingLine = "Writing serial number";
constexpr std::string_view kSerialCaption = "Serial number";
constexpr std::string_view kInvalidPrompt =
    "Serial number in device is invalid. Enter new serial number:";
constexpr std::string_view kNewPrompt = "Enter new serial number:";
constexpr std::string_view kAskKeyword = "SetSN";
constexpr std::string_view kNumberKeyword = "SetSN=";
constexpr std::string_view kUnknownNumber = "???";

constexpr uint16_t kRecordSpeed = 24;  // 4800 baud
constexpr uint16_t kRecordDiscardMs = 60;
constexpr uint8_t kRecordRequest[] = {0xFF, '#', '?', '\r'};
constexpr int kRecordAttempts = 7;
// A record: "#+", number (3 bytes), check value (3 bytes), device value (4 bytes), CR.
constexpr size_t kRecordLength = 23;
constexpr size_t kRecordBytes = 10;
constexpr size_t kRecordCompared = 14;  // "#+", number and check value: the same twice in a row
constexpr uint32_t kCheckMask = 0xFFFFFF;
constexpr std::string_view kWriteLead = "#!";
constexpr std::string_view kWriteAnswer = "#+\r";
constexpr int kPasses = 2;  // the second pass reads the written number back

// A reply wait: OpTimer starts here and the wait ends when it falls below kWaitEndMs.
constexpr uint32_t kReplyWaitMs = 1000;
constexpr uint32_t kWaitEndMs = 200;

constexpr uint8_t kStatusPlain = 0;
constexpr uint8_t kSerialShown = attr::kBlue | attr::kBold;  // 12

// The two digits after the point of the version text; empty when there are none.
std::string MinorVersion(const VersionText& version) {
  const std::string_view text = version.text();
  const size_t point = text.find('.');
  if (point == std::string_view::npos || text.size() < point + 3) return "";
  const std::string_view minor = text.substr(point + 1, 2);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(minor.begin(), minor.end(), digit) ? std::string(minor) : "";
}

// Four lower-case letters, all different.
std::string DefaultsCode(std::mt19937& random) {
  for (;;) {
    std::string code;
    for (int i = 0; i < kCodeLetters; ++i) code += char('a' + random() % kAlphabet);
    std::string sorted = code;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return code;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct SerialRecord {
  uint32_t number = 0;
  uint32_t check = 0;
  uint32_t device_value = 0;

  bool valid() const {
    return (check ^ kCheckMask) == number && number != 0 && number <= kLastSerialNumber;
  }
};

// The record in a reply of kRecordLength characters; nothing when its form is wrong.
std::optional<SerialRecord> ParseRecord(const std::string& reply) {
  if (reply.size() != kRecordLength || reply[0] != '#' || reply[1] != '+' ||
      reply[kRecordLength - 1] != '\r') {
    return std::nullopt;
  }
  uint8_t bytes[kRecordBytes];
  for (size_t i = 0; i < kRecordBytes; ++i) {
    const int high = HexDigit(reply[2 + 2 * i]), low = HexDigit(reply[3 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = uint8_t(high << 4 | low);
  }
  const auto value = [&bytes](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = first; i < first + count; ++i) v = v << 8 | bytes[i];
    return v;
  };
  return SerialRecord{value(0, 3), value(3, 3), value(6, 4)};
}

// Collects reply bytes after a request until `done` says the reply is complete, or OpTimer falls
// below kWaitEndMs. Leaves OpTimer stopped. False on AbortFlag.
template <class Done>
bool CollectReply(ProcedureContext& ctx, std::string* reply, Done done) {
  LinkState& state = ctx.e.state;
  state.OpTimer = kReplyWaitMs;
  while (!done(*reply) && state.OpTimer >= kWaitEndMs && !state.AbortFlag) {
    uint8_t b;
    if (ctx.e.link.LinkReadByte(&b)) {
      reply->push_back(char(b));
    } else {
      ctx.e.link.LinkIdle();
    }
  }
  if (state.AbortFlag) return false;
  state.OpTimer = 0;  // a finished wait's count-down must not fire in a later phase
  return true;
}

enum class RecordRead { kRead, kUnreadable, kAborted };

// Reads the serial record: each attempt opens the line at 4800 baud, sends the request and
// collects the reply; an attempt is taken when its reply is well formed and begins as the
// previous attempt's reply did.
RecordRead ReadRecord(ProcedureContext& ctx, SerialRecord* record) {
  std::string previous;
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    ctx.e.port.RSinit(kRecordSpeed, 'N');
    ctx.e.port.RSclear(kRecordDiscardMs);
    ctx.e.link.LinkSendFrame(kRecordRequest);
    std::string reply;
    if (!CollectReply(ctx, &reply, [](const std::string& r) { return r.size() >= kRecordLength; })) {
      return RecordRead::kAborted;
    }
    const std::optional<SerialRecord> parsed = ParseRecord(reply);
    if (parsed && previous.size() >= kRecordCompared &&
        previous.compare(0, kRecordCompared, reply, 0, kRecordCompared) == 0) {
      *record = *parsed;
      return RecordRead::kRead;
    }
    previous = reply;
  }
  return RecordRead::kUnreadable;
}

// Asks until the operator gives a valid number; nothing on Cancel.
std::optional<uint32_t> AskNumber(ProcedureContext& ctx, std::string_view prompt,
                                  uint32_t current) {
  const std::string initial = std::to_string(current);
  for (;;) {
    const std::optional<std::string> text = ctx.e.op.InputText(kSerialCaption, prompt, initial);
    if (!text) return std::nullopt;
    if (const std::optional<uint32_t> number = ParseSerialNumber(*text)) return number;
  }
}

// "#!", the number, its complement and the authenticator as upper-case hex pairs, CR.
std::string WriteFrame(uint32_t number, uint32_t authenticator) {
  char hex[6 + 6 + 8 + 1];
  std::snprintf(hex, sizeof hex, "%06X%06X%08X", unsigned(number), unsigned(number ^ kCheckMask),
                unsigned(authenticator));
  return std::string(kWriteLead) + hex + "\r";
}

void ShowSerial(ProcedureContext& ctx, const std::string& shown, bool good) {
  const std::string text = "SN = " + shown;
  ctx.e.status.ZQstatus(text, int(text.size()), good ? kSerialShown : attr::kError);
}

}  // namespace

bool RestoreDefaults(ProcedureContext& ctx) {
  if (!ctx.device().service.defaults_group) return true;
  if (MinorVersion(ctx.set.Version) < kDefaultsFromMinorVersion) return true;
  Automation& automation = ctx.automation;
  if (!automation.AutoDefaults && !automation.AutoMode) {
    ctx.e.op.EnableWindow();
    const std::string code = DefaultsCode(ctx.e.run.Random);
    const std::string prompt = std::string(kDefaultsPrompt) + code + ".";
    for (;;) {
      const std::optional<std::string> answer = ctx.e.op.InputText(kDefaultsText, prompt, "");
      if (!answer) break;
      if (*answer == code) {
        automation.AutoDefaults = true;
        break;
      }
    }
  }
  if (!automation.AutoDefaults) return true;

  LinkState& state = ctx.e.state;
  ctx.e.status.ZQadd(kDefaultsText);
  state.OpTimer = 0;  // a count-down left by an earlier phase must not cut the handshake short
  const bool restored = IspEnterText(ctx.e);
  if (restored) {
    ctx.e.status.ZQstatus("ok", 0, kStatusPlain);
  } else {
    ctx.e.status.ZQstatus("ERROR", 0, attr::kError);
  }
  state.OpTimer = kPauseFromMs;
  while (state.OpTimer >= kPauseToMs && !state.AbortFlag) ctx.e.link.LinkIdle();
  if (!state.AbortFlag) state.OpTimer = 0;
  automation.AutoDefaults = false;
  return !state.AbortFlag;
}

std::optional<uint32_t> ParseSerialNumber(std::string_view text) {
  constexpr size_t kMostDigits = 7;  // 1048575
  if (text.empty() || text.size() > kMostDigits) return std::nullopt;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint32_t(c - '0');
  }
  if (n == 0 || n > kLastSerialNumber) return std::nullopt;
  return n;
}

SerialRequest SerialRequestFrom(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  const std::string& last = arguments.back();
  if (last == kAskKeyword) return {.ask = true};
  if (last.starts_with(kNumberKeyword) && last.size() > kNumberKeyword.size()) {
    const std::string_view digits = std::string_view(last).substr(kNumberKeyword.size());
    if (const std::optional<uint32_t> number = ParseSerialNumber(digits)) {
      return {.number = *number};
    }
  }
  return {};
}

bool SerialNumberStep(ProcedureContext& ctx) {
  if (!ctx.device().service.serial_number_group) return true;
  StatusDisplay& status = ctx.e.status;
  const SerialRequest request = SerialRequestFrom(ctx.arguments);
  std::optional<uint32_t> written;
  for (int pass = 0; pass < kPasses; ++pass) {
    status.ZQadd(kReadingLine);
    SerialRecord record;
    switch (ReadRecord(ctx, &record)) {
      case RecordRead::kAborted:
        return false;
      case RecordRead::kUnreadable:
        status.ZQstatus("?", 4, kStatusPlain);
        return false;
      case RecordRead::kRead:
        break;
    }
    status.ZQstatus("ok", 4, kStatusPlain);
    const uint32_t authenticator = Authenticator(record.device_value);
    const bool valid = record.valid();
    const std::string shown = valid ? std::to_string(record.number) : std::string(kUnknownNumber);
    const bool write_wanted = !valid || request.ask || request.number != 0;
    if (written || !write_wanted) {
      // A number read back that is not the one written is shown as a failure too.
      ShowSerial(ctx, shown, valid && (!written || record.number == *written));
      return true;
    }

    uint32_t number = request.number;
    if (!valid || request.ask) {
      if (!valid) ShowSerial(ctx, shown, false);
      const std::optional<uint32_t> asked =
          AskNumber(ctx, valid ? kNewPrompt : kInvalidPrompt, record.number);
      if (!asked) return false;
      number = *asked;
    }
    status.ZQadd(kWritingLine);
    const std::string frame = WriteFrame(number, authenticator);
    ctx.e.link.LinkSendFrame(
        std::span(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()));
    std::string reply;
    bool acknowledged = false;
    if (!CollectReply(ctx, &reply, [&acknowledged](const std::string& r) {
          acknowledged = r.ends_with(kWriteAnswer);
          return acknowledged;
        })) {
      return false;
    }
    if (!acknowledged) {
      status.ZQstatus("?", 4, kStatusPlain);
      return false;
    }
    status.ZQstatus("ok", 4, kStatusPlain);
    written = number;
  }
  return true;
}

}  // namespace isp
