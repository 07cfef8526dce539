#include "procedure/follow_up.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "link/device_record.h"
#include "link/entry_data.h"
#include "link/hid_link.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr std::string_view kWaitingLine = "Waiting for end of programming";
// The wait ends when OpTimer falls below this.
constexpr uint32_t kWaitEndMs = 200;

// The port is opened at the device's follow-up speed, as a divisor of this.
constexpr uint32_t kBaseBaud = 115200;

// How a family shows the end of its programming.
enum class Test : uint8_t {
  kText,          // a text at the end of what the device sends
  kHidText,       // a USB device's text, then its leaving and coming back
  kHidReturn,     // a USB device leaves and comes back
  kHidStatus,     // a module behind its USB host answers the status request the same, thrice
  kPortPresence,  // its serial port is there again and opens
};
enum class Reentry : uint8_t { kKeep, kOff, kOn };

struct CompletionRow {
  FollowUpSignal signal;
  Test test;
  std::string_view text = {};        // kText: what the last characters received must end with
  Reentry reentry = Reentry::kKeep;  // IspReentry set at each step
  bool clears_prompt_due = false;    // the end clears EntryPromptDue
};
// One row for each signal, in the order of the signals.
constexpr CompletionRow kCompletionRows[] = {
    {.signal = FollowUpSignal::kPortPresence, .test = Test::kPortPresence},
    {.signal = FollowUpSignal::kRunText, .test = Test::kText, .text = "run"},
    {.signal = FollowUpSignal::kPrompt, .test = Test::kText, .text = "?"},
    {.signal = FollowUpSignal::kHidText, .test = Test::kHidText},
    {.signal = FollowUpSignal::kHidReturn, .test = Test::kHidReturn},
    {.signal = FollowUpSignal::kReadyReentryOff,
     .test = Test::kText,
     .text = "rdy",
     .reentry = Reentry::kOff,
     .clears_prompt_due = true},
    {.signal = FollowUpSignal::kReadyReentryOn,
     .test = Test::kText,
     .text = "rdy",
     .reentry = Reentry::kOn,
     .clears_prompt_due = true},
    {.signal = FollowUpSignal::kHidStatus, .test = Test::kHidStatus},
};

// The text replies keep this many of the last characters received.
constexpr size_t kKeptCharacters = 3;
// A text family's port that could not be opened is tried again this often.
constexpr uint32_t kOpenRetryMs = 250;
// The port found open with the same settings is closed after this many steps of this length,
// and opened again at 115200.
constexpr int kReopenSteps = 16;
constexpr uint32_t kReopenStepMs = 50;
constexpr uint16_t kReopenSpeed = 1;
// The port-presence test: each step waits this long after looking for the port name, and again
// after an open; opens are tried from the first count on, and the last count completes.
constexpr uint32_t kPresenceStepMs = 250;
constexpr int kPresenceOpensFrom = 4;
constexpr int kPresenceDone = 6;
constexpr uint16_t kPresenceSpeed = 1;
// The texts by which a USB device tells what it has updated, and the status line for each.
struct UpdatedText {
  std::string_view text;
  std::string_view status;
};
constexpr UpdatedText kUpdatedTexts[] = {
    {.text = "OK:ETH", .status = "ETH updated"},
    {.text = "OK:RK", .status = "RK updated"},
    {.text = "OK:PLEXO", .status = "PLEXO updated"},
};
// The follow-up reply text keeps this many characters at most.
constexpr size_t kReplyTextMax = 255;
// A USB device back on the bus is given this long before the wait completes.
constexpr uint32_t kBackSettleMs = 500;
// The status request: this often, with these pauses around the query.
constexpr uint32_t kStatusEveryMs = 3000;
constexpr uint32_t kStatusPauseMs = 125;
constexpr int kStatusDone = 6;
constexpr int kStatusStep = 3;

constexpr bool InSignalOrder() {
  for (size_t i = 0; i < std::size(kCompletionRows); ++i) {
    if (kCompletionRows[i].signal != FollowUpSignal(i)) return false;
  }
  return true;
}
static_assert(InSignalOrder());

const CompletionRow& RowFor(FollowUpSignal signal) { return kCompletionRows[size_t(signal)]; }

std::optional<uint16_t> SpeedFor(const DeviceRecord& device) {
  if (device.follow_up.baud == 0) return std::nullopt;
  return uint16_t(kBaseBaud / device.follow_up.baud);
}

// Lets `ms` pass in idle steps; ends early on AbortFlag.
void PassMs(EngineContext& e, uint32_t ms) {
  const uint32_t start = e.clock.NowMs();
  while (!e.state.AbortFlag && e.clock.NowMs() - start < ms) e.link.LinkIdle();
}

// What the wait carries from step to step.
struct Watch {
  std::optional<uint16_t> speed;  // the family's port speed
  uint32_t last_open_try = 0;
  uint32_t step_start = 0;  // when the current step began
  bool reopen_due = false;  // the port was found open with the same settings
  int reopen_steps = 0;
  std::string text;  // the last characters received
  int count = 0;     // the port-presence test's count, the status request's success count
  // The USB rows.
  bool text_seen = false;               // the device's update text came
  bool gone = false;                    // the device left the bus during the wait
  std::optional<uint32_t> back_at;      // when the device was attached again
  std::optional<uint32_t> last_status;  // when the status request last went out
  bool seen = false;                    // a status reply came
  std::string last_reply;
};

// One step of a text family: the characters received so far; true when they end with the text.
bool TextStep(ProcedureContext& ctx, const CompletionRow& row, Watch& w) {
  EngineContext& e = ctx.e;
  if (row.reentry != Reentry::kKeep) e.run.IspReentry = row.reentry == Reentry::kOn;
  if (w.speed && !e.port.IsOpen() && e.clock.NowMs() - w.last_open_try >= kOpenRetryMs) {
    w.last_open_try = e.clock.NowMs();
    e.port.RSinit(*w.speed, 'N');
  }
  uint8_t b;
  while (e.link.LinkReadByte(&b)) {
    w.text.push_back(char(b));
    if (w.text.size() > kKeptCharacters) w.text.erase(0, w.text.size() - kKeptCharacters);
    if (w.text.ends_with(row.text)) {
      if (row.clears_prompt_due) ctx.proc.EntryPromptDue = false;
      return true;
    }
  }
  if (w.reopen_due) {
    PassMs(e, kReopenStepMs - std::min(kReopenStepMs, e.clock.NowMs() - w.step_start));
    if (++w.reopen_steps >= kReopenSteps) {
      e.port.RSdone();
      e.port.RSinit(kReopenSpeed, 'N');
      w.reopen_due = false;
    }
  }
  return false;
}

// One step of the port-presence test; true once the port was there and opened long enough.
bool PresenceStep(EngineContext& e, Watch& w) {
  w.count = e.port.PortExists(e.port.SelectedPort) ? w.count + 1 : 0;
  PassMs(e, kPresenceStepMs);
  if (w.count < kPresenceOpensFrom || e.state.AbortFlag) return false;
  // Closed first, so that every try is a real open: a port left open says nothing of the device.
  e.port.RSdone();
  w.count = e.port.RSinit(kPresenceSpeed, 'N') ? w.count + 1 : 0;
  PassMs(e, kPresenceStepMs);
  return w.count >= kPresenceDone;
}

// A USB device that left during the wait is expected back: its removal ended nothing, and the
// link re-attaches it when a device with its description line arrives.
void WatchForReturn(EngineContext& e, Watch& w) {
  HidLink* hid = e.link.hid_link();
  if (hid == nullptr) return;
  if (hid->device_lost() || (!hid->device() && !hid->await_return())) {
    hid->clear_device_lost();
    hid->set_await_return(true);
    w.gone = true;
    w.back_at.reset();
    // The removal set AbortFlag; the operator's Stop keeps it.
    if (!e.state.StopRequested) e.state.AbortFlag = false;
  }
}

// One step of the USB rows that wait for the device to leave and return; true once it has been
// back for a while. With `text`, the device's update text is taken whenever it comes.
bool HidReturnStep(EngineContext& e, Watch& w, bool text) {
  HidLink* hid = e.link.hid_link();
  if (hid == nullptr) return false;
  if (text) {
    uint8_t b;
    while (e.link.LinkReadByte(&b)) {
      w.text.push_back(char(b));
      if (w.text.size() > kReplyTextMax) w.text.erase(0, w.text.size() - kReplyTextMax);
      for (const UpdatedText& updated : kUpdatedTexts) {
        if (w.text_seen || !w.text.ends_with(updated.text)) continue;
        w.text_seen = true;
        e.status.ZQstatus(updated.status, 0, 0);
        e.status.ZQadd("");
        w.text.clear();
      }
    }
  }
  if (!w.gone || hid->await_return() || !hid->device()) return false;  // not gone, or not back
  if (!w.back_at) w.back_at = e.clock.NowMs();
  return e.clock.NowMs() - *w.back_at >= kBackSettleMs;
}

// One step of the modules behind a USB host: the status request every few seconds; true once the
// module has answered the same thrice.
bool HidStatusStep(ProcedureContext& ctx, Watch& w) {
  EngineContext& e = ctx.e;
  const uint32_t now = e.clock.NowMs();
  if (w.last_status && now - *w.last_status < kStatusEveryMs) return false;
  w.last_status = now;
  const uint16_t code = e.state.DeviceTypeCode;
  // The request is for the host, plain; the query goes through it to the module.
  const bool stuffing = e.options.HidStuffing;
  e.options.HidStuffing = false;
  e.link.LinkSendCommand(kHidStatusRequest);
  e.options.HidStuffing = stuffing;
  e.link.LinkWait(kStatusPauseMs, /*drain=*/true);
  const uint8_t query[] = {kHidStatusQuery};
  e.link.LinkSendCommand(query);
  e.link.LinkWait(kStatusPauseMs, /*drain=*/false);
  std::string reply;
  uint8_t b;
  while (e.link.LinkReadByte(&b)) reply.push_back(char(b));
  const bool short_form =
      reply.size() == 7 && reply[0] == 'W' && reply[2] == '.' && uint8_t(reply[5]) == uint8_t(code);
  const bool long_form = reply.size() == 8 && reply[0] == 'Y' && reply[2] == '.' &&
                         uint8_t(reply[5]) == uint8_t(code >> 8) &&
                         uint8_t(reply[6]) == uint8_t(code);
  if (!short_form && !long_form) return false;
  if (w.seen && reply == w.last_reply) w.count += kStatusStep;
  w.seen = true;
  w.last_reply = reply;
  return w.count >= kStatusDone;
}
}  // namespace

uint32_t FollowUpTimeLimit(uint16_t code) { return DeviceRecordFor(code).follow_up.limit_ms; }

FollowUpOutcome FollowUpWait(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  LinkState& state = e.state;
  const DeviceRecord& device = ctx.device();
  const CompletionRow& row = RowFor(device.follow_up.signal);
  const bool hid_return = row.test == Test::kHidText || row.test == Test::kHidReturn;

  e.status.ZQadd(kWaitingLine);
  Watch w;
  w.speed = SpeedFor(device);
  if (w.speed) {
    SerialPort& port = e.port;
    const bool unchanged = port.IsOpen() && port.OpenName == port.SelectedPort &&
                           port.OpenDivisor == *w.speed && port.OpenParity == 'N';
    w.last_open_try = e.clock.NowMs();
    const bool opened = port.RSinit(*w.speed, 'N');
    w.reopen_due = opened && unchanged && device.follow_up.reopen_if_unchanged;
  }
  const uint32_t limit = device.follow_up.limit_ms;
  state.OpTimer = limit;
  for (;;) {
    w.step_start = e.clock.NowMs();
    e.link.LinkIdle();
    if (hid_return) WatchForReturn(e, w);
    if (state.AbortFlag || state.OpTimer < kWaitEndMs) break;
    e.status.ZQprogress(int(limit - std::min(limit, state.OpTimer)), int(limit), 1);
    bool complete = false;
    switch (row.test) {
      case Test::kText:
        complete = TextStep(ctx, row, w);
        break;
      case Test::kHidText:
      case Test::kHidReturn:
        complete = HidReturnStep(e, w, row.test == Test::kHidText);
        break;
      case Test::kHidStatus:
        complete = HidStatusStep(ctx, w);
        break;
      case Test::kPortPresence:
        complete = PresenceStep(e, w);
        break;
    }
    if (hid_return) WatchForReturn(e, w);
    if (state.AbortFlag) break;
    if (!complete) continue;

    e.status.ZQstatus("ok", 4, 0);
    if (device.follow_up.then == FollowUpThen::kChecksAfterEntry) {
      return FollowUpOutcome::kChecksAfterEntry;
    }
    // The bus-or-direct code is restart-only on RS-485, and does not come back by itself.
    if (device.follow_up.then == FollowUpThen::kNextDevice ||
        (device.bus_or_direct && ctx.port_options.CBrs485)) {
      state.OpTimer = 0;
      return FollowUpOutcome::kNextDevice;
    }
    return FollowUpOutcome::kReenter;
  }
  state.AbortFlag = true;  // the time limit ends the run as Stop does
  if (HidLink* hid = e.link.hid_link()) hid->set_await_return(false);
  return FollowUpOutcome::kEnded;
}

}  // namespace isp
