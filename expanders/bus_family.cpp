#include "expanders/bus_family.h"

#include "firmware/device_sets.h"

namespace isp {
namespace {

constexpr uint32_t kRestartStepMs = 250;
constexpr uint32_t kWaitingFamilyRestartStepMs = 350;
constexpr uint32_t kSlowRestartStepMs = 1000;

}  // namespace

std::optional<BusFamily> BusFamilyFor(uint16_t code, bool rs485) {
  const bool on_bus = code == kBusOrDirectCode ? rs485 : kBusModulesWithoutEntry.has(code);
  if (!on_bus) return std::nullopt;
  BusFamily family{.code = code};
  family.group = kGroupBusFamilies.has(code);
  family.reads_identifier = family.group;
  family.single_module = code == kSingleIspModuleFamily;
  if (family.single_module) {
    family.search = BusSearch::kNone;
  } else if (kRangeSearchFamilies.has(code)) {
    family.search = BusSearch::kRange;
    family.probe_when_empty = true;
  } else if (code == kBootloaderWaitingFamily) {
    family.search = BusSearch::kMaskTree;
  }
  if (kSlowRestartModules.has(code)) {
    family.restart_step_ms = kSlowRestartStepMs;
  } else if (code == kBootloaderWaitingFamily) {
    family.restart_step_ms = kWaitingFamilyRestartStepMs;
  } else {
    family.restart_step_ms = kRestartStepMs;
  }
  return family;
}

}  // namespace isp
