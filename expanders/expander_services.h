// What the expander services work with: the engines' context, the bus state, the firmware set and
// its loader, the bus family in use and the port dialog's slow mode.
#pragma once

#include "expanders/bus_family.h"
#include "expanders/expander_table.h"
#include "firmware/catalogue.h"
#include "link/compare.h"
#include "link/engine_context.h"

namespace isp {

struct ExpanderServices {
  EngineContext& e;
  ExpanderState& bus;
  FirmwareSet& set;
  FirmwareLoader& loader;
  BusFamily family;
  bool slow = false;  // the port dialog's slow mode: a longer gap between block writes
};

// The loaded firmware becomes the one the link and the engines work with: its device-type code
// selects the frame kind, its profile and format the waits.
inline void UseLoadedFirmware(EngineContext& e, const FirmwareSet& set) {
  e.state.DeviceTypeCode = set.DeviceTypeCode;
  e.run.MemoryProfile = set.memory_profile();
  e.run.ImageFormatOneOrTwo =
      set.BlockKind == BlockKind::kHeaderAtEnd || set.BlockKind == BlockKind::kDeviceLayout;
}

// What a comparison of the loaded image with a bus module reads: one device, no info text.
inline CompareInput ImageCompareInput(const FirmwareSet& set, uint16_t device_type) {
  CompareInput in;
  in.image = set.Image.all();
  in.image_size = set.Image.image_size();
  in.block_kind = set.BlockKind;
  in.memory_profile = set.memory_profile();
  in.device_type = device_type;
  return in;
}

// "0x" and the address as four hex digits.
std::string BusAddressText(uint16_t address);

}  // namespace isp
