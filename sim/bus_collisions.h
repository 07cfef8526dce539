// What a shared RS-485 line carries when several modules answer one frame: answers that overlap in
// time destroy each other. The tool then receives as many bytes as the overlap lasts, and none of
// them can start a frame of any bus kind (no FF, no 'S'), so a collision never forms a good frame.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/sim_device.h"

namespace isp::sim {

// One module's answer to an event: who sent it, when it starts (from the event) and its bytes.
struct LineChunk {
  size_t source = 0;
  uint64_t start_us = 0;
  std::vector<uint8_t> bytes{};
};

// The chunks of `reply` (its answer and what it sends later) as `source` sends them.
void AppendChunks(const DeviceReply& reply, size_t source, std::vector<LineChunk>& out);

// The line's bytes for `chunks`, a byte taking `byte_us` on the wire: chunks of different sources
// that overlap become one run of garbage that lasts as long as they do together; the rest pass
// as they are. `collisions` (when given) counts the runs of garbage.
DeviceReply MergeOnLine(std::vector<LineChunk> chunks, uint64_t byte_us, int* collisions = nullptr);

}  // namespace isp::sim
