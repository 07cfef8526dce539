/*
 * Turns the device record of a type code into the BusFamily the expander services use, or nothing
 * when that code is not on the bus.
 */
#include "expanders/bus_family.h"

#include "link/device_record.h"

namespace isp {
namespace {

constexpr uint32_t kRestartStepMs = 250;
constexpr uint32_t kWaitingFamilyRestartStepMs = 350;
constexpr uint32_t kSlowRestartStepMs = 1000;

}  // namespace

std::optional<BusFamily> BusFamilyFor(uint16_t code, bool rs485) {
  const DeviceRecord& device = DeviceRecordFor(code);
  // For a device that can be on the bus or direct, the RS-485 flag decides; otherwise the record's
  // own flag does.
  const bool on_bus = device.bus_or_direct ? rs485 : device.entry.without_sequence_on_bus;
  if (!on_bus) return std::nullopt;
  BusFamily family{.code = code};
  family.group = device.bus.group;
  family.reads_identifier = family.group;
  family.single_module = device.bus.single_isp_module;
  // Single module outranks range search, which outranks waiting bootloaders; with none of these
  // the search stays kMaskTreeWithNudges. Slow restart likewise outranks waiting.
  if (family.single_module) {
    family.search = BusSearch::kNone;
  } else if (device.bus.range_search) {
    family.search = BusSearch::kRange;
    family.probe_when_empty = true;
  } else if (device.bus.bootloader_waiting) {
    family.search = BusSearch::kMaskTree;
  }
  if (device.bus.slow_restart) {
    family.restart_step_ms = kSlowRestartStepMs;
  } else if (device.bus.bootloader_waiting) {
    family.restart_step_ms = kWaitingFamilyRestartStepMs;
  } else {
    family.restart_step_ms = kRestartStepMs;
  }
  return family;
}

}  // namespace isp
