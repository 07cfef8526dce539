#include "sim/bus_collisions.h"

#include <algorithm>

namespace isp::sim {
namespace {

// Drivers fighting on the line: the receiver sees a start bit and a mix of both. The mix keeps
// bit 7 set and bit 0 clear, so it is never FF (every bus frame starts FF FF or FF 'S') and never
// 'S'.
uint8_t Garbled(uint8_t mixed) { return uint8_t(0x80 | (mixed & 0x7E)); }

struct Run {
  uint64_t start_us = 0;
  uint64_t end_us = 0;
  std::vector<const LineChunk*> chunks;
  bool Mixed() const {
    return std::any_of(chunks.begin(), chunks.end(),
                       [this](const LineChunk* c) { return c->source != chunks[0]->source; });
  }
};

std::vector<uint8_t> GarbageOf(const Run& run, uint64_t byte_us) {
  const uint64_t step = std::max<uint64_t>(byte_us, 1);
  std::vector<uint8_t> mixed((run.end_us - run.start_us + step - 1) / step, 0);
  for (const LineChunk* c : run.chunks) {
    const size_t offset = size_t((c->start_us - run.start_us) / step);
    for (size_t i = 0; i < c->bytes.size() && offset + i < mixed.size(); ++i) {
      mixed[offset + i] ^= c->bytes[i];
    }
  }
  std::vector<uint8_t> out;
  out.reserve(mixed.size());
  for (uint8_t b : mixed) out.push_back(Garbled(b));
  return out;
}

}  // namespace

void AppendChunks(const DeviceReply& reply, size_t source, std::vector<LineChunk>& out) {
  if (!reply.bytes.empty()) out.push_back({source, uint64_t(reply.delay_ms) * 1000, reply.bytes});
  for (const LaterBytes& later : reply.later) {
    if (later.bytes.empty()) continue;
    // What a device sends later never comes before its answer.
    out.push_back({source, uint64_t(std::max(later.delay_ms, reply.delay_ms)) * 1000, later.bytes});
  }
}

DeviceReply MergeOnLine(std::vector<LineChunk> chunks, uint64_t byte_us, int* collisions) {
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const LineChunk& a, const LineChunk& b) { return a.start_us < b.start_us; });
  std::vector<Run> runs;
  for (const LineChunk& c : chunks) {
    const uint64_t end = c.start_us + std::max<uint64_t>(byte_us, 1) * c.bytes.size();
    if (runs.empty() || c.start_us >= runs.back().end_us) {
      runs.push_back({c.start_us, end, {&c}});
    } else {
      runs.back().end_us = std::max(runs.back().end_us, end);
      runs.back().chunks.push_back(&c);
    }
  }
  DeviceReply out;
  bool first = true;
  for (const Run& run : runs) {
    std::vector<uint8_t> bytes;
    if (run.Mixed()) {
      bytes = GarbageOf(run, byte_us);
      if (collisions) ++*collisions;
    } else {
      // One sender: its chunks follow each other as it sent them.
      for (const LineChunk* c : run.chunks)
        bytes.insert(bytes.end(), c->bytes.begin(), c->bytes.end());
    }
    const uint32_t delay_ms = uint32_t(run.start_us / 1000);
    if (first) {
      out.bytes = std::move(bytes);
      out.delay_ms = delay_ms;
      first = false;
    } else {
      out.later.push_back({delay_ms, std::move(bytes)});
    }
  }
  return out;
}

}  // namespace isp::sim
