/*
 * Formats traffic entries as fixed-width text lines and stores or forwards them. Add hands each
 * entry to the sink first and keeps it only while keep is on. Bytes and ToString read only kept
 * entries, so with keep off they return nothing.
 */
#include "sim/traffic_log.h"

#include <cstdio>

namespace isp::sim {
namespace {

const char* EventName(TrafficEvent event) {
  switch (event) {
    case TrafficEvent::kData:
      return "data";
    case TrafficEvent::kDropped:
      return "dropped";
    case TrafficEvent::kCorrupted:
      return "corrupted";
    case TrafficEvent::kNoise:
      return "noise";
    case TrafficEvent::kSilenced:
      return "silenced";
    case TrafficEvent::kLine:
      return "line";
    case TrafficEvent::kHangUp:
      return "hang-up";
  }
  // Reached only for a value outside the enum's named members.
  return "?";
}

}  // namespace

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  char pair[4];
  for (uint8_t b : bytes) {
    // A space goes before each pair but the first, so {FF, 00} gives "FF 00" with no trailing
    // space.
    if (!text.empty()) text += ' ';
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

void TrafficLog::Add(TrafficEntry entry) {
  if (sink_) sink_(entry);
  if (keep_) entries_.push_back(std::move(entry));
}

std::vector<uint8_t> TrafficLog::Bytes(Direction direction, TrafficEvent event) const {
  std::vector<uint8_t> out;
  for (const TrafficEntry& e : entries_) {
    if (e.direction == direction && e.event == event) {
      out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
  }
  return out;
}

std::string TrafficLog::Format(const TrafficEntry& entry) {
  char head[64];
  // Time in eight right-aligned columns and the event padded to nine, the width of "corrupted", so
  // the bytes start in one column on every line.
  std::snprintf(head, sizeof head, "%8u ms  %s  %-9s", unsigned(entry.time_ms),
                entry.direction == Direction::kToolToDevice ? "tool>dev" : "dev>tool",
                EventName(entry.event));
  std::string line = head;
  if (!entry.bytes.empty()) line += "  " + HexBytes(entry.bytes);
  if (!entry.note.empty()) line += "  (" + entry.note + ")";
  return line;
}

std::string TrafficLog::ToString() const {
  std::string text;
  for (const TrafficEntry& e : entries_) text += Format(e) + "\n";
  return text;
}

}  // namespace isp::sim
