// An RS-485 line with expander modules on it, as one simulated device: the line de-frames what the
// tool writes once for each frame kind its modules speak, hands each good frame to the modules it
// reaches, and carries their answers back, garbled where they overlap (sim/bus_collisions.h).
//
// Who a frame reaches, by kind:
//  - word-sum: the module whose address is the header word; 0x400 reaches every module;
//  - byte-sum: the module whose address is the address byte; 0 reaches every module;
//  - 'S': a command header ending 7F reaches the module at the address byte; one ending FF is a
//    broadcast from the tool's own address (the address byte) and reaches every module, except
//    that address byte 127 names the module at 127 either way. The tool's probe (its override
//    frame) reaches every module; only one that sits at no address answers it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/bus_module.h"
#include "sim/sim_device.h"

namespace isp::sim {

class BusLine : public SimDevice {
 public:
  static constexpr uint16_t kWordSumBroadcast = 0x400;
  static constexpr uint16_t kByteSumBroadcast = 0;
  static constexpr uint16_t kSTopAddress = 0x7F;
  // The speed a line of unknown speed is taken to have, for how long answers last.
  static constexpr uint32_t kBusBaud = 38400;

  // What crossed the line.
  struct Counters {
    int frames = 0;         // good frames the tool wrote
    int bad_frames = 0;     // frames that failed their checks
    int mask_queries = 0;   // FD
    int boot_queries = 0;   // FE
    int range_queries = 0;  // FC
    int block_writes = 0;   // group block writes (83) sent to every module
    int collisions = 0;     // runs of answers that overlapped and were garbled
  };

  explicit BusLine(std::vector<BusModuleSetup> modules);

  size_t size() const { return modules_.size(); }
  BusModule& module(size_t i) { return modules_[i]; }
  const BusModule& module(size_t i) const { return modules_[i]; }
  const Counters& counters() const { return counters_; }

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;
  DeviceReply OnLineChange(const LineSettings& line, uint32_t now_ms) override;
  std::optional<uint32_t> NextActionMs() const override;
  DeviceReply OnAction(uint32_t now_ms, const LineSettings& line) override;

 private:
  struct Decoder {
    FrameKind kind;
    std::unique_ptr<FrameDecoder> decoder;
  };
  // The frame `frame` of its kind reaches `module`; `broadcast` tells whether it reaches all.
  static bool Reaches(const ToolFrame& frame, const BusModule& module, bool* broadcast);
  void Count(const ToolFrame& frame);
  DeviceReply Deliver(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line);

  std::vector<BusModule> modules_;
  std::vector<Decoder> decoders_;  // one per frame kind on the line
  Counters counters_;
};

}  // namespace isp::sim
