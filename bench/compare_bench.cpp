// What a full comparison of a large image costs on the line: the bytes the tool sends and receives
// against the least the page check protocol needs, on a clean line and with answers corrupted on
// their way back. Runs on the virtual clock.
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "link/compare.h"
#include "link/framers.h"
#include "sim/byte_pipe.h"
#include "sim/flash_model.h"
#include "sim/loopback_backend.h"
#include "tools/isp-pack/image_synth.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr int kProfile = 16;
constexpr uint16_t kDevice = 241;  // stuffed frames, no scrambled session

struct Reading {
  bool same = false;
  size_t sent = 0, received = 0;
  size_t check_requests = 0;
  uint32_t virtual_ms = 0;
};

// The fewest bytes a comparison needs: every page asked once, in its frame, answered with 4
// bytes; and the count command with its '+' where the profile's family takes one.
size_t MinimumBytes(const ProfilePages& pages, bool verify, uint16_t device) {
  size_t total = 0;
  const int last = verify ? pages.last_verify : pages.last_compare;
  for (int q = pages.first_page; q < last; ++q) {
    const PageRequest request = BuildPageRequest(kProfile, q, verify, device);
    uint32_t no_state = 0;
    const StuffedFrame frame =
        FrameStuffed(std::span<const uint8_t>(request.bytes, request.length), false, no_state);
    for (const auto& piece : frame.pieces) total += piece.size();
    total += 4;
  }
  const int group = ProfileRow(kProfile).family_group;
  if (group == 0 || group == 5) {
    const uint8_t count[3] = {0x8A, 0xFB, 0xFF};
    uint32_t no_state = 0;
    for (const auto& piece : FrameStuffed(count, false, no_state).pieces) total += piece.size();
    total += 1;
  }
  return total;
}

Reading RunOnce(const std::vector<uint8_t>& image, bool verify, double corruption, uint32_t seed) {
  VirtualClock clock{500};
  sim::FlashModel device(kDevice, kProfile, image);
  sim::BytePipe pipe(clock, device);
  sim::LoopbackSerialBackend backend(pipe, "COM7");
  ScriptedOperator op;
  SerialPort port(backend, clock, op);
  LinkState state;
  LinkOptions options{.LinkChoice = 1};
  Link link(state, options, port, clock, op);
  StatusDisplay status;
  RunState run;
  EngineContext ctx{link, state, options, port, clock, op, status, run};
  port.SelectedPort = "COM7";
  port.RSinit(1, 'N');
  state.DeviceTypeCode = kDevice;
  run.MemoryProfile = kProfile;
  status.ZQclear();
  if (corruption > 0) {
    sim::FaultPlan plan;
    plan.corrupt_probability = corruption;
    plan.seed = seed;
    pipe.faults(sim::Direction::kDeviceToTool).SetPlan(plan);
  }

  CompareInput in;
  in.image = image;
  in.image_size = image.size();
  in.memory_profile = kProfile;
  in.device_type = kDevice;
  const uint32_t start = clock.NowMs();
  Reading r;
  r.same = Compare_uP(ctx, in, verify, /*report=*/true, 0);
  r.virtual_ms = clock.NowMs() - start;
  r.sent = pipe.log().Bytes(sim::Direction::kToolToDevice).size();
  // What reached the tool: the device's bytes, the corrupted ones included.
  r.received = pipe.log().Bytes(sim::Direction::kDeviceToTool).size();
  r.check_requests = device.check_requests().size();
  return r;
}

}  // namespace
}  // namespace isp

int main() {
  using namespace isp;
  std::vector<uint8_t> image;
  std::string error;
  pack::ImageShape shape;
  shape.block_size = SizeClassForProfile(kProfile).value().block_size;
  shape.seed = 11;
  if (!pack::SynthesizeImage(shape, &image, &error)) {
    std::fprintf(stderr, "no image: %s\n", error.c_str());
    return 1;
  }
  const ProfilePages pages = PagesOfProfile(kProfile).value();
  struct Run {
    const char* name;
    double corruption;
  };
  for (bool verify : {false, true}) {
    const size_t minimum = MinimumBytes(pages, verify, kDevice);
    std::printf("%s profile %d: %d pages, minimum %zu bytes on the line\n",
                verify ? "verifying" : "comparing", kProfile,
                (verify ? pages.last_verify : pages.last_compare) - pages.first_page, minimum);
    std::printf("%-12s %-6s %10s %10s %10s %8s %12s\n", "corruption", "result", "sent", "received",
                "requests", "ratio", "virtual s");
    for (const Run& run : {Run{"clean", 0.0}, Run{"0.1 %", 0.001}, Run{"1 %", 0.01}}) {
      const Reading r = RunOnce(image, verify, run.corruption, 20240601);
      const double ratio = double(r.sent + r.received) / double(minimum);
      std::printf("%-12s %-6s %10zu %10zu %10zu %8.2f %12.1f\n", run.name, r.same ? "same" : "new",
                  r.sent, r.received, r.check_requests, ratio, r.virtual_ms / 1000.0);
    }
  }
  return 0;
}
