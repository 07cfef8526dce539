/*
 * Turns each chunk that one direction of a line offers into what arrives, counting byte indexes
 * across chunks so plan positions span a whole session. For each byte, planned noise goes in
 * first, then silence, dropping and bit flips are tried in that order, and each fault kind is
 * logged once per chunk.
 */
#include "sim/faults.h"

#include <algorithm>
#include <string>

namespace isp::sim {
namespace {

// Collects the bytes of one fault kind within one chunk, and where they were.
struct FaultRecord {
  std::vector<uint8_t> bytes;
  std::string where;
  // Single bytes are listed as "at 3, 7" and inserted noise as "before 5".
  void Add(uint8_t byte, uint64_t index) {
    bytes.push_back(byte);
    where += (where.empty() ? "at " : ", ") + std::to_string(index);
  }
  void Add(std::span<const uint8_t> noise, uint64_t index) {
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    where += (where.empty() ? "before " : ", ") + std::to_string(index);
  }
};

}  // namespace

void FaultInjector::SetPlan(FaultPlan plan) {
  plan_ = std::move(plan);
  rng_.seed(plan_.seed);
}

// rng_() gives a 32-bit draw, so dividing by 2^32 yields [0, 1). With 0.25, a draw of 0x40000000
// gives exactly 0.25 and misses. A probability of 0 draws nothing, which leaves the random
// sequence unchanged.
bool FaultInjector::Chance(double probability) {
  if (probability <= 0) return false;
  return double(rng_()) / 4294967296.0 < probability;
}

std::vector<uint8_t> FaultInjector::Apply(std::span<const uint8_t> bytes, uint32_t time_ms,
                                          Direction direction, TrafficLog* log) {
  std::vector<uint8_t> out;
  FaultRecord noise, silenced, dropped, corrupted;
  uint8_t last_mask = 0;
  for (uint8_t b : bytes) {
    const uint64_t index = index_++;
    for (const auto& [at, inserted] : plan_.noise_before) {
      if (at != index) continue;
      out.insert(out.end(), inserted.begin(), inserted.end());
      noise.Add(inserted, index);
    }
    if (silent_ || index >= plan_.silent_from) {
      silenced.Add(b, index);
      continue;
    }
    // The Nth byte is counted from 1: drop_every 3 takes indexes 2, 5 and 8. The random draw only
    // happens when no fixed rule has already dropped the byte.
    const bool drop =
        std::find(plan_.drop_at.begin(), plan_.drop_at.end(), index) != plan_.drop_at.end() ||
        (plan_.drop_every != 0 && (index + 1) % plan_.drop_every == 0) ||
        Chance(plan_.drop_probability);
    if (drop) {
      dropped.Add(b, index);
      continue;
    }
    // Several corrupt_at entries on one index XOR together, and corrupt_mask goes on top. Masks
    // that cancel to 0 leave the byte unchanged and unlogged.
    uint8_t mask = 0;
    for (const auto& [at, xor_mask] : plan_.corrupt_at) {
      if (at == index) mask ^= xor_mask;
    }
    if ((plan_.corrupt_every != 0 && (index + 1) % plan_.corrupt_every == 0) ||
        Chance(plan_.corrupt_probability)) {
      mask ^= plan_.corrupt_mask;
    }
    if (mask != 0) {
      corrupted.Add(b, index);
      last_mask = mask;
    }
    out.push_back(uint8_t(b ^ mask));
  }
  if (log) {
    auto add = [&](TrafficEvent event, FaultRecord& record, std::string extra = {}) {
      if (record.bytes.empty()) return;
      log->Add({time_ms, direction, event, std::move(record.bytes), record.where + extra});
    };
    add(TrafficEvent::kNoise, noise);
    add(TrafficEvent::kSilenced, silenced);
    add(TrafficEvent::kDropped, dropped);
    char mask_note[16];
    // Only the last nonzero mask of the chunk is reported.
    std::snprintf(mask_note, sizeof mask_note, "; xor %02X", last_mask);
    add(TrafficEvent::kCorrupted, corrupted, mask_note);
  }
  return out;
}

}  // namespace isp::sim
