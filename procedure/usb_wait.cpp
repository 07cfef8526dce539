#include "procedure/usb_wait.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "link/hid_link.h"
#include "link/open_wait.h"
#include "base/clock.h"
#include "base/operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr std::string_view kSelfDownLine = "Waiting for USB self down";
constexpr std::string_view kSelectLine = "Select USB device";
constexpr std::string_view kProgrammingLine = "Waiting for end of programming";
constexpr std::string_view kPlugLine = "Plug the USB cable";
// The wait for the device to leave: this many looks, this far apart.
constexpr int kSelfDownLooks = 250;
constexpr uint32_t kSelfDownStepMs = 50;
// Where the self-programming wait (its limit is the device's) counts as run out.
constexpr uint32_t kWaitFloorMs = 200;

// Why an unattended USB wait ended at its limit.
std::string Unattached(size_t count, uint32_t limit_ms) {
  const std::string within = " within " + SecondsText(limit_ms);
  if (count >= 2) {
    return std::to_string(count) + " USB devices of the family stayed attached" + within +
           " and no one is there to choose one: leave one attached";
  }
  return "no USB device of the family was attached" + within + ": is its cable plugged in?";
}

// Lets `ms` pass in idle steps; false when AbortFlag ended them.
bool PassMs(EngineContext& e, uint32_t ms) {
  const uint32_t start = e.clock.NowMs();
  while (!e.state.AbortFlag && e.clock.NowMs() - start < ms) e.link.LinkIdle();
  return !e.state.AbortFlag;
}

// The device has just restarted into its self-programming: it must have left before the wait for
// its return means anything. With other devices attached, it is the device last in use that
// must leave. True when it left.
bool AwaitSelfDown(ProcedureContext& ctx, HidLink& hid) {
  EngineContext& e = ctx.e;
  const std::optional<uint64_t> followed = hid.last_device();
  auto still_there = [&] {
    return followed ? hid.Listed(*followed) : !hid.devices().empty();
  };
  e.status.ZQadd(kSelfDownLine);
  for (int look = 0; look < kSelfDownLooks && still_there(); ++look) {
    if (!PassMs(e, kSelfDownStepMs)) return false;
  }
  const bool left = !still_there();
  if (left) {
    e.status.ZQstatus("ok", 0, 0);
  } else {
    e.status.ZQstatus("error", 0, attr::kError);
  }
  return left;
}

}  // namespace

bool UsbWait(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  LinkState& state = e.state;
  HidLink* hid = e.link.hid_link();
  const DeviceRecord& device = ctx.device();
  const std::string unavailable = hid != nullptr ? hid->Unavailable() : "no HID access";
  if (!unavailable.empty()) {
    e.status.ZQadd("USB devices cannot be reached: " + unavailable);
    SetFailureReason(e.run, "USB devices cannot be reached: " + unavailable);
    return false;
  }
  hid->HIDChange();
  const bool follow_up = ctx.proc.FollowUpPass;
  // After its restart the device in use is followed, not chosen again: one that stays on the bus
  // is kept, and among identical devices the one that left is awaited by its return, not taken
  // for whichever happens to be alone in the list.
  if (follow_up && hid->device() && hid->Listed(*hid->device())) {
    e.op.SetStatusBarText(hid->status_panel());
    return true;
  }
  const bool others = hid->devices().size() >= 2;
  bool await_return = false;
  if (follow_up && device.usb.self_down_wait && !hid->devices().empty()) {
    if (state.AbortFlag) return false;
    const bool left = AwaitSelfDown(ctx, *hid);
    if (state.AbortFlag) return false;
    await_return = left && others;
  }
  hid->Release();
  if (await_return) hid->set_await_return(true);

  if (await_return || hid->devices().size() != 1) {
    const bool self_programming = follow_up && device.usb.self_programming_limit_ms != 0;
    const size_t count = hid->devices().size();
    if (count >= 2 && !await_return) {
      e.status.ZQadd(kSelectLine);
      e.op.ShowUsbDeviceList(true);
    } else {
      e.status.ZQadd(self_programming ? kProgrammingLine : kPlugLine);
    }
    uint32_t limit = 0;
    if (self_programming) {
      limit = device.usb.self_programming_limit_ms;
    }
    state.OpTimer = limit;
    // A wait without a limit of its own is bounded in an unattended run.
    OpenWait open_wait(e);
    auto done = [&] { return hid->device() || (!await_return && hid->devices().size() == 1); };
    while (!done() && !state.AbortFlag) {
      if (self_programming && state.OpTimer < kWaitFloorMs) {
        state.AbortFlag = true;  // the device did not come back in time
        break;
      }
      if (limit == 0 && open_wait.Expired(Unattached(hid->devices().size(), e.run.WaitLimitMs)))
        break;
      e.link.LinkIdle();
      if (self_programming) {
        e.status.ZQprogress(int(limit - std::min(limit, state.OpTimer)), int(limit), 1);
      }
    }
    e.op.ShowUsbDeviceList(false);
    hid->set_await_return(false);
    state.OpTimer = 0;
    if (state.AbortFlag) return false;
    e.status.ZQstatus("ok", 4, 0);
  }
  if (!hid->device() && !hid->Choose(0)) {
    // Gone again between the count and the open.
    SetFailureReason(e.run, "the USB device went away before it could be opened");
    return false;
  }
  e.op.SetStatusBarText(hid->status_panel());
  if (!ctx.port_options.direct_visible) ctx.port_options.CBdirectRS = false;
  return true;
}

}  // namespace isp
