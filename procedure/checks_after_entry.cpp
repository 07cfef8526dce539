// The checks after the entry sequence: the re-plug of the devices that come back as a new
// USB-serial port, the ready banner, the scrambled session and the speed raise.
#include <span>
#include <string>

#include "link/entry_engines.h"
#include "link/identification.h"
#include "procedure/bus_run.h"
#include "procedure/entry_common.h"
#include "procedure/entry_rules.h"
#include "procedure/entry_table.h"
#include "procedure/isp_entry.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

// ---- Re-plug ----
constexpr int kReplugCloses = 3;
constexpr uint32_t kReplugLimitMs = 58000;
constexpr uint32_t kReplugStepMs = 125;
constexpr int kAbsencesInARow = 4;
constexpr int kPresencesBeforeOpening = 4;
constexpr int kOpensInARow = 6;
constexpr uint16_t kReplugDivisor = 1;

// ---- Banner and speed ----
constexpr uint32_t kBannerWaitMs = 1400;
// An unattended run sends the ready request again after a banner that did not come at most this
// many times.
constexpr int kUnattendedReadyRequests = 3;
constexpr uint32_t kWaitFloorMs = 200;
constexpr uint16_t kRaisedDiscardMs = 200;

// Lets `ms` of the clock pass in idle steps; OpTimer keeps counting and may end it by AbortFlag.
void IdleFor(EngineContext& e, uint32_t ms) {
  const uint32_t start = e.clock.NowMs();
  while (!e.state.AbortFlag && e.clock.NowMs() - start < ms) e.link.LinkIdle();
}

// The device restarted as a new USB-serial port: wait until the port name has been gone four
// times in a row, then until it has been back four times and opened six times in a row. 58 s
// for both; false when AbortFlag ended the wait.
bool AwaitUsbSerialReplug(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const bool by_hand = ctx.device().entry.replug_by_hand;
  const std::string name = e.port.SelectedPort;
  for (int i = 0; i < kReplugCloses; ++i) e.port.RSdone();
  e.state.OpTimer = kReplugLimitMs;
  if (by_hand) e.status.ZQadd("Unplug the USB cable");

  for (int absent = 0;;) {
    if (e.state.AbortFlag) return false;
    absent = e.port.PortExists(name) ? 0 : absent + 1;
    if (absent >= kAbsencesInARow) break;
    IdleFor(e, kReplugStepMs);
  }
  if (by_hand) {
    e.status.ZQstatus("ok", 4, 0);
    e.status.ZQadd("Plug the USB cable");
  }
  // Failed opens are expected while the device comes up; they only start the count afresh.
  for (int present = 0, opened = 0;;) {
    if (e.state.AbortFlag) return false;
    if (e.port.PortExists(name)) {
      ++present;
      if (present >= kPresencesBeforeOpening) {
        opened = OpenPort(e, kReplugDivisor, 'N') ? opened + 1 : 0;
      }
    } else {
      present = opened = 0;
    }
    if (opened >= kOpensInARow) break;
    IdleFor(e, kReplugStepMs);
  }
  if (by_hand) e.status.ZQstatus("ok", 4, 0);
  return true;
}

// A ready banner that did not come: an unattended run asks for it again, while its ready requests
// last. One byte lost or changed on the line, in the request or in the banner, and the banner
// never matches; a person would have tried again. The line that waited gets the mark "no
// banner", and the new wait a line of its own, "Ready request again (unattended, 1 of 3)", which
// the banner marks "ok". False when the run ends here.
bool AskForBannerAgain(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  RunState& run = e.run;
  if (!run.Unattended || e.state.AbortFlag || run.WaitLimitReached ||
      run.Recoveries.ReadyRequests >= kUnattendedReadyRequests) {
    return false;
  }
  const int request = ++run.Recoveries.ReadyRequests;
  e.status.ZQstatus("no banner", 4, 0);
  e.status.ZQadd("Ready request again (unattended, " + std::to_string(request) + " of " +
                 std::to_string(kUnattendedReadyRequests) + ")");
  return true;
}

// Asks for the ready banner (unless the device announces it) and collects the last 9 characters
// received until they are the banner or 1.4 s have passed; an unattended run asks again (see
// AskForBannerAgain). False without a message when it did not come.
bool AwaitReadyBanner(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const uint16_t code = e.state.DeviceTypeCode;
  std::span<const uint8_t> request;
  if (ReadyRequestSent(code)) {
    const FamilyEntry* family = FamilyEntryFor(code);
    if (family != nullptr) request = family->ready;
  }
  const ReadyBanner banner = ReadyBannerFor(code, ctx.set.LoadedTypes);
  std::string received;
  for (;;) {
    if (!request.empty()) e.link.LinkSendFrame(request);
    e.state.OpTimer = kBannerWaitMs;
    while (e.state.OpTimer >= kWaitFloorMs && !e.state.AbortFlag) {
      uint8_t b;
      if (!e.link.LinkReadByte(&b)) {
        e.link.LinkIdle();
        continue;
      }
      received.push_back(char(b));
      if (received.size() > kBannerWindow) received.erase(0, 1);
      if (!banner.MatchedBy(received)) continue;
      if (ctx.device().entry.card_address_in_status && !e.run.IspReentry) {
        e.status.ZQstatus("ok #" + std::to_string(e.state.LinkAddress), 0, 0);
      } else {
        e.status.ZQstatus("ok", 4, 0);
      }
      return true;
    }
    // A device that announces itself unasked is not asked again.
    if (request.empty() || !AskForBannerAgain(ctx)) return false;
  }
}

// Raises the line speed where the device has a faster one; false when AbortFlag ended it.
bool RaiseSpeed(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const SpeedRaise* raise = SpeedRaiseFor(e.state.DeviceTypeCode, ctx.port_options.CBrs485);
  if (raise == nullptr) return true;
  e.status.ZQadd(raise->line);
  IspCommandAck(e, raise->command);
  if (e.state.AbortFlag) return false;
  OpenPort(e, raise->divisor, 'N');
  e.port.RSclear(kRaisedDiscardMs);
  e.status.ZQstatus("ok", 4, 0);
  return true;
}

}  // namespace

bool ChecksAfterEntry(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const uint16_t code = e.state.DeviceTypeCode;
  const bool reentry = e.run.IspReentry;
  if (e.state.AbortFlag) return EndEntryRun(ctx);
  // The device that restarted as a new port announces its banner on that port, so the port must
  // be back before the banner can be read.
  if (ctx.device().entry.replugs_as_new_port && !reentry && !AwaitUsbSerialReplug(ctx)) {
    return EndEntryRun(ctx);
  }
  if (ReadyBannerDue(code, reentry, ctx.port_options.CBrs485, ServedOverUsb(ctx)) &&
      !AwaitReadyBanner(ctx)) {
    return EndEntryRun(ctx);
  }
  ScrambleSessionStart(e);
  if (e.state.AbortFlag) return EndEntryRun(ctx);
  ctx.proc.DeviceReached = true;
  if (!ctx.port_options.CBslow && !RaiseSpeed(ctx)) return EndEntryRun(ctx);
  ShowBusDeviceLine(ctx);
  // The waits above leave their timer running; it must not end a later phase's wait.
  e.state.OpTimer = 0;
  return true;
}

}  // namespace isp
