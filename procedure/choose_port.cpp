/*
 * Decides the serial link of a run: a port already in SerialPort is accepted as is, otherwise the
 * port dialog is shown with options made visible from the device record and the package's slots.
 * Visibility is settled before the dialog, and each answered box is kept only if it was visible.
 * Cancelling clears the port and the slow, restart and manual flags. Either way, an empty port
 * afterwards marks the run as failed.
 */
#include "procedure/choose_port.h"

#include <algorithm>

#include "transport/serial_port.h"

namespace isp {
// True when at least one slot's device record has bus_or_direct and none has
// decide.word_sum_bus_module; an empty package gives false.
bool Rs485Offered(const FirmwareSet& set) {
  bool has_199 = false;
  for (const FirmwareSlot& slot : set.slots) {
    const DeviceRecord& device = DeviceRecordFor(slot.type);
    if (device.bus_or_direct) has_199 = true;
    if (device.decide.word_sum_bus_module) return false;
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
  const DeviceRecord& device = ctx.device();
  o.slow_visible = device.port_dialog.slow_mode;
  if (!o.slow_visible) o.CBslow = false;
  const bool offered = Rs485Offered(ctx.set);
  if (!offered) o.CBrs485 = false;
  o.rs485_visible = offered;
  // 199 offers the restart box only while it is spoken to directly.
  const bool no_restart = device.bus_or_direct ? !(offered && !o.CBrs485)
                                               : device.port_dialog.no_restart_box;
  // Uses CBrs485 as it stands before the dialog: for a bus_or_direct device with RS-485 offered
  // but unchecked the restart box shows; checked, or not offered, hides it.
  o.rst_visible = !no_restart;
  o.direct_visible = device.port_dialog.direct_visible;
  o.expanders_visible = device.port_dialog.expanders_visible;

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
