// Fault injection for one direction of a simulated line: lost, changed and invented bytes, a line
// that goes silent, and answers that come late.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "sim/traffic_log.h"

namespace isp::sim {

// Byte indexes count the bytes offered to one direction, from 0.
struct FaultPlan {
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

  std::vector<uint64_t> drop_at{};  // these bytes are lost
  uint32_t drop_every = 0;          // every Nth byte (the Nth, 2Nth, …) is lost; 0: none
  double drop_probability = 0;      // each byte is lost with this probability
  std::vector<std::pair<uint64_t, uint8_t>> corrupt_at{};  // byte index and XOR mask
  uint32_t corrupt_every = 0;                              // every Nth byte gets corrupt_mask
  double corrupt_probability = 0;                          // each byte gets corrupt_mask
  uint8_t corrupt_mask = 0x01;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> noise_before{};  // inserted before a byte
  uint64_t silent_from = kNever;  // this byte and all after it are swallowed
  uint32_t late_ms = 0;           // everything arrives this much later
  uint32_t seed = 1;              // for the probabilities
};

class FaultInjector {
 public:
  explicit FaultInjector(FaultPlan plan = {}) { SetPlan(std::move(plan)); }

  // Replaces the plan and restarts its random source (byte indexes keep counting).
  void SetPlan(FaultPlan plan);
  const FaultPlan& plan() const { return plan_; }
  // Silences the line from the next byte on, or lets it speak again.
  void SetSilent(bool silent) { silent_ = silent; }
  uint32_t late_ms() const { return plan_.late_ms; }
  uint64_t bytes_seen() const { return index_; }

  // What arrives of `bytes`; each fault is added to `log` (when given) at `time_ms`.
  std::vector<uint8_t> Apply(std::span<const uint8_t> bytes, uint32_t time_ms, Direction direction,
                             TrafficLog* log);

 private:
  bool Chance(double probability);

  FaultPlan plan_;
  std::mt19937 rng_;
  uint64_t index_ = 0;
  bool silent_ = false;
};

}  // namespace isp::sim
