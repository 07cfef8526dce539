// What passed between the tool and a simulated device, and what the fault injection did to it:
// one entry per chunk, printable as hex lines.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace isp::sim {

enum class Direction : uint8_t { kToolToDevice, kDeviceToTool };

enum class TrafficEvent : uint8_t {
  kData,       // bytes as their sender wrote them
  kDropped,    // bytes lost on the way
  kCorrupted,  // bytes changed on the way (the entry holds the originals)
  kNoise,      // bytes that no one sent, delivered to the receiver
  kSilenced,   // bytes the line swallowed while silent
  kLine,       // the tool set up the line (open, speed, modem lines); see the note
  kHangUp,     // the line went away
};

struct TrafficEntry {
  uint32_t time_ms = 0;
  Direction direction = Direction::kToolToDevice;
  TrafficEvent event = TrafficEvent::kData;
  std::vector<uint8_t> bytes{};
  std::string note{};
};

// "FF 00 3A": upper-case hex pairs separated by spaces.
std::string HexBytes(std::span<const uint8_t> bytes);

class TrafficLog {
 public:
  // Called with every entry as it is added (isp-sim writes them to its log file).
  using Sink = std::function<void(const TrafficEntry&)>;

  void Add(TrafficEntry entry);
  void set_sink(Sink sink) { sink_ = std::move(sink); }
  // False: entries go only to the sink (a long-running isp-sim keeps no history).
  void set_keep(bool keep) { keep_ = keep; }

  const std::vector<TrafficEntry>& entries() const { return entries_; }
  // All bytes of one direction and event, in order.
  std::vector<uint8_t> Bytes(Direction direction, TrafficEvent event = TrafficEvent::kData) const;
  // One line per entry, e.g. "     120 ms  tool>dev  data      FF FF 00 01 01 FF 37 7B".
  static std::string Format(const TrafficEntry& entry);
  std::string ToString() const;

 private:
  std::vector<TrafficEntry> entries_;
  Sink sink_;
  bool keep_ = true;
};

}  // namespace isp::sim
