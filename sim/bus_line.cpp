/*
 * A simulated shared bus line. Each raw byte from the tool goes to one decoder per frame kind
 * among the modules. Every good frame is counted and handed to each module it reaches. Their
 * answers are merged as timed chunks, so overlapping senders collide into garbage. Closing the
 * line drops half-received frames, and timed actions are forwarded to the modules.
 */
#include "sim/bus_line.h"

#include <algorithm>

#include "sim/bus_collisions.h"

namespace isp::sim {
namespace {

constexpr uint8_t kMaskQuery = 0xFD, kBootMaskQuery = 0xFE, kRangeQuery = 0xFC;
constexpr uint8_t kBlockWrite = 0x83;

}  // namespace

BusLine::BusLine(std::vector<BusModuleSetup> modules) {
  modules_.reserve(modules.size());
  for (BusModuleSetup& setup : modules) {
    modules_.emplace_back(std::move(setup));
    const FrameKind kind = modules_.back().kind();
    // One decoder per distinct kind; with modules of two kinds, each byte feeds both decoders.
    const bool known = std::any_of(decoders_.begin(), decoders_.end(),
                                   [kind](const Decoder& d) { return d.kind == kind; });
    if (!known) decoders_.push_back({kind, MakeFrameDecoder(kind)});
  }
}

bool BusLine::Reaches(const ToolFrame& frame, const BusModule& module, bool* broadcast) {
  if (frame.kind != module.kind()) return false;
  switch (frame.kind) {
    case FrameKind::kWordSum:
      *broadcast = frame.address == kWordSumBroadcast;
      break;
    case FrameKind::kByteSum:
      *broadcast = frame.address == kByteSumBroadcast;
      break;
    case FrameKind::kSCrc16: {
      // Any 'S' probe override, and any high-address frame whose masked target is not
      // kSTopAddress, reach every module of the kind.
      const uint16_t target = frame.address & kSTopAddress;
      *broadcast = frame.s_override || (frame.s_high_address && target != kSTopAddress);
      return *broadcast || module.address() == target;
    }
    default:
      *broadcast = false;
      break;
  }
  return *broadcast || module.address() == frame.address;
}

void BusLine::Count(const ToolFrame& frame) {
  ++counters_.frames;
  // Every frame counts toward frames. Only non-empty, non-override payloads are sorted by their
  // first byte.
  if (frame.payload.empty() || frame.s_override) return;
  switch (frame.payload[0]) {
    case kMaskQuery:
      ++counters_.mask_queries;
      break;
    case kBootMaskQuery:
      ++counters_.boot_queries;
      break;
    case kRangeQuery:
      ++counters_.range_queries;
      break;
    case kBlockWrite:
      ++counters_.block_writes;
      break;
    default:
      break;
  }
}

DeviceReply BusLine::Deliver(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) {
  Count(frame);
  std::vector<LineChunk> chunks;
  for (size_t i = 0; i < modules_.size(); ++i) {
    bool broadcast = false;
    if (!Reaches(frame, modules_[i], &broadcast)) continue;
    // The module's index becomes its chunk's source, which tells collisions from one module's own
    // chunks.
    AppendChunks(modules_[i].Hear(frame, broadcast, now_ms, line), i, chunks);
  }
  const uint32_t baud = line.baud != 0 ? line.baud : kBusBaud;
  // Ten bits per byte: at 38400 baud a byte takes 260 µs. A zero baud falls back to kBusBaud.
  return MergeOnLine(std::move(chunks), 10'000'000ull / baud, &counters_.collisions);
}

DeviceReply BusLine::OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  DeviceReply out;
  for (Decoder& d : decoders_) {
    const DecodeStatus status = d.decoder->Push(byte);
    if (status == DecodeStatus::kBad) ++counters_.bad_frames;
    if (status != DecodeStatus::kGood) continue;
    // Frames of two kinds never end on the same byte in practice; if they did, the second
    // kind's answers would follow the first's.
    DeviceReply reply = Deliver(d.decoder->frame(), now_ms, line);
    // The first frame's reply is taken whole; any later one's bytes are appended as later bytes
    // with their own delays.
    if (out.bytes.empty() && out.later.empty()) {
      out = std::move(reply);
    } else {
      if (!reply.bytes.empty()) out.later.push_back({reply.delay_ms, std::move(reply.bytes)});
      out.later.insert(out.later.end(), reply.later.begin(), reply.later.end());
    }
  }
  return out;
}

DeviceReply BusLine::OnLineChange(const LineSettings& line, uint32_t now_ms) {
  // A frame cut off by the port closing is lost.
  if (!line.open) {
    for (Decoder& d : decoders_) d.decoder->Reset();
  }
  return {};
}

// Seeding the minimum with the first due value makes, e.g., 30 and 12 give 12; the result is empty
// when no module has an action due.
std::optional<uint32_t> BusLine::NextActionMs() const {
  std::optional<uint32_t> next;
  for (const BusModule& m : modules_) {
    if (const std::optional<uint32_t> due = m.NextActionMs())
      next = std::min(next.value_or(*due), *due);
  }
  return next;
}

DeviceReply BusLine::OnAction(uint32_t now_ms, const LineSettings& line) {
  // Every module gets the call and decides for itself whether anything is due; the actions put
  // nothing on the line.
  for (BusModule& m : modules_) m.Act(now_ms);
  return {};
}

}  // namespace isp::sim
