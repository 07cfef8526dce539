#include "procedure/file_serving.h"

#include <filesystem>

#include "expanders/file_server.h"
#include "link/entry_engines.h"
#include "procedure/programming.h"
#include "transport/serial_port.h"

namespace isp {
namespace {

constexpr uint16_t kServerDivisor = 1;  // 115200 bps

// The firmware of a panel that fetches expander files is loaded, or none is in the package.
bool PanelFirmwareLoaded(ProcedureContext& ctx) {
  if (ctx.device().expander_panel) return true;
  for (const FirmwareSlot& slot : ctx.set.slots) {
    if (!DeviceRecordFor(slot.type).expander_panel) continue;
    ctx.loader.OpenFile("", 0, slot.type);
    if (ctx.set.DeviceTypeCode != slot.type) return false;
    TakeLoadedFirmware(ctx);
    return true;
  }
  return false;
}

}  // namespace

bool FileServerChosen(const ProcedureContext& ctx) {
  const PortOptions& o = ctx.port_options;
  return (o.expanders_visible && o.CBkorvex2expanders) || ctx.automation.FileServer;
}

void ServeExpanderFiles(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  if (!PanelFirmwareLoaded(ctx)) {
    SetFailureReason(e.run,
                     "the package holds no firmware of a panel that fetches expander files, so "
                     "the file server cannot speak its frames");
    ctx.SetExit(kExitNoFirmware);
    return;
  }
  if (!OpenPort(e, kServerDivisor, 'N')) {
    ctx.SetExit(kExitPortNotOpened);
    return;
  }
  // The files lie beside the program, where the window's start-up makes its working folder.
  FolderFiles folder(std::filesystem::path(ctx.set.FirmwareFileName).parent_path());
  e.options.ExpanderRelayPayloadWhole = true;
  e.op.ShowFileServerLayout(true);
  FileServerRun(e, folder);
  e.op.ShowFileServerLayout(false);
  e.options.ExpanderRelayPayloadWhole = false;
  e.port.RSdone();
  ctx.SetExit(kExitUpdated);
  e.state.OpTimer = 0;
}

}  // namespace isp
