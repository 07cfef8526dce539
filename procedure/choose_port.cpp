#include "procedure/choose_port.h"

#include <algorithm>

#include "firmware/device_sets.h"
#include "transport/serial_port.h"

namespace isp {
bool Rs485Offered(const FirmwareSet& set) {
  bool has_199 = false;
  for (const FirmwareSlot& slot : set.slots) {
    if (slot.type == kBusOrDirectCode) has_199 = true;
    if (kBusWordSumTypes.has(slot.type)) return false;
  }
  return has_199;
}

bool ChoosePort(ProcedureContext& ctx, const std::string& extra_port) {
  SerialPort& port = ctx.e.port;
  PortOptions& o = ctx.port_options;
  if (!port.SelectedPort.empty()) {
    // A port given on the command line counts as chosen in the dialog only when --bus says so.
    if (ctx.automation.BusLink) ctx.proc.SerialChosen = 1;
    ctx.e.options.LinkChoice = 1;
    return true;
  }
  const uint16_t code = ctx.e.state.DeviceTypeCode;
  o.slow_visible = kSlowModeTypes.has(code);
  if (!o.slow_visible) o.CBslow = false;
  const bool offered = Rs485Offered(ctx.set);
  if (!offered) o.CBrs485 = false;
  o.rs485_visible = offered;
  // 199 offers the restart box only while it is spoken to directly.
  const bool no_restart = code == kBusOrDirectCode ? !(offered && !o.CBrs485)
                                                   : kNoRestartTypes.has(code);
  o.rst_visible = !no_restart;
  o.direct_visible = kRkKind.has(code);
  o.expanders_visible = kPanelFamilyB.has(code);

  PortDialogRequest request;
  request.caption = "Choose port";
  request.slow_visible = o.slow_visible;
  request.restart_visible = o.rst_visible;
  request.rs485_visible = o.rs485_visible;
  request.direct_visible = o.direct_visible;
  request.expanders_visible = o.expanders_visible;
  request.slow = o.CBslow;
  request.restart = o.CBrst;
  request.rs485 = o.CBrs485;
  request.direct = o.CBdirectRS;
  request.expanders = o.CBkorvex2expanders;
  if (!extra_port.empty()) request.extra_ports.push_back(extra_port);
  const bool ok = ctx.e.op.ShowPortDialog(request);
  if (ok) {
    o.CBslow = request.slow && o.slow_visible;
    o.CBrst = request.restart && o.rst_visible;
    o.CBrs485 = request.rs485 && o.rs485_visible;
    o.CBdirectRS = request.direct;
    o.CBkorvex2expanders = request.expanders;
    port.SelectedPort = request.selected_port;
    ctx.proc.SerialChosen = 1;
  } else {
    o.CBslow = false;
    o.CBrst = false;
    o.CBman = false;
    port.SelectedPort.clear();
  }
  if (port.SelectedPort.empty()) {
    ctx.proc.Failure = true;
    return false;
  }
  ctx.e.options.LinkChoice = 1;
  return true;
}

}  // namespace isp
