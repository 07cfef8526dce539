// What the expander bus costs on the line, in-process on the virtual clock (so the protocol's own
// waits and the bytes' time at 38400 bps are what is measured): (a) discovery time and group
// queries for 1, 8 and 64 modules spread over the address space, by the mask tree (word-sum
// families) and by the range search
// ('S' families); (b) the group update of 64 modules of one type against that of one module.
#include <cstdio>
#include <vector>

#include "expanders/group_update.h"
#include "procedure/testing/bus_rig.h"

namespace isp::sim::testing {
namespace {

using pack::PackageBlock;

// `count` addresses spread evenly over [0, span).
std::vector<uint16_t> Spread(int count, int span) {
  std::vector<uint16_t> out;
  for (int i = 0; i < count; ++i) out.push_back(uint16_t((i * span + span / 2) / count));
  return out;
}

struct Discovery {
  double seconds = 0;
  int queries = 0;
  int found = 0;
};

Discovery Discover(bool range, int count) {
  std::vector<BusModuleSetup> modules;
  std::vector<PackageBlock> package;
  if (range) {
    package = {{1, GroupFamilyImage(190, "2.00", 1, 16)}};
    for (uint16_t a : Spread(count, 126)) {
      modules.push_back(Module(a, 190, GroupFamilyImage(190, "1.00", a + 2, 16), 1));
    }
  } else {
    package = {{0, AddressFamilyImage(193, "6.00", 1)}};
    const std::vector<uint8_t> old = AddressFamilyImage(193, "5.50", 2);
    for (uint16_t a : Spread(count, kBusAddresses)) modules.push_back(Module(a, 193, old));
  }
  BusRig rig(package, std::move(modules));
  rig.pipe.set_line_timing(true);  // bytes take their time at 38400 bps
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  const uint32_t start = rig.clock.NowMs();
  ExpanderDiscover(x);
  Discovery d;
  d.seconds = (rig.clock.NowMs() - start) / 1000.0;
  const auto& c = rig.device.counters();
  d.queries = c.mask_queries + c.boot_queries + c.range_queries;
  for (const ExpanderChoiceLine& line : rig.pctx.bus.choice) d.found += line.enabled ? 1 : 0;
  return d;
}

// The group update alone, after discovery: virtual seconds, and whether every module holds the
// new firmware.
double GroupSeconds(int count, uint32_t blocks, bool* all_written) {
  const std::vector<uint8_t> image = GroupFamilyImage(190, "2.00", 1, blocks);
  const std::vector<uint8_t> old = GroupFamilyImage(190, "1.00", 2, blocks);
  std::vector<BusModuleSetup> modules;
  for (uint16_t a : Spread(count, 126)) modules.push_back(Module(a, 190, old, 1));
  BusRig rig({{1, image}}, std::move(modules));
  rig.pipe.set_line_timing(true);
  ExpanderServices x = rig.Services();
  rig.OpenLine();
  ExpanderDiscover(x);
  const uint32_t start = rig.clock.NowMs();
  GroupUpdate(x);
  const double seconds = (rig.clock.NowMs() - start) / 1000.0;
  *all_written = true;
  for (size_t i = 0; i < rig.device.size(); ++i) {
    *all_written = *all_written && rig.device.module(i).Holds(image);
  }
  return seconds;
}

int Main() {
  std::printf("(a) discovery, virtual time and group queries\n");
  std::printf("%-22s %8s %10s %8s %6s\n", "search", "modules", "seconds", "queries", "found");
  for (bool range : {false, true}) {
    for (int count : {1, 8, 64}) {
      const Discovery d = Discover(range, count);
      std::printf("%-22s %8d %10.1f %8d %6d\n",
                  range ? "range ('S', 0..126)" : "mask tree (0..1023)", count, d.seconds,
                  d.queries, d.found);
    }
  }
  constexpr uint32_t kBlocks = 512;  // 64 KiB
  bool one_ok = false, many_ok = false;
  const double one = GroupSeconds(1, kBlocks, &one_ok);
  const double many = GroupSeconds(64, kBlocks, &many_ok);
  std::printf("\n(b) group update of %u blocks, virtual time\n", kBlocks);
  std::printf("1 module: %.1f s%s\n64 modules: %.1f s%s\nratio 64/1: %.3f (target <= 1.2)\n", one,
              one_ok ? "" : " (NOT WRITTEN)", many, many_ok ? "" : " (NOT ALL WRITTEN)",
              many / one);
  return one_ok && many_ok && many / one <= 1.2 ? 0 : 1;
}

}  // namespace
}  // namespace isp::sim::testing

int main() { return isp::sim::testing::Main(); }
