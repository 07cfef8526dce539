#include "sim/serial_bootloader.h"

#include <algorithm>
#include <string>

namespace isp::sim {
namespace {

constexpr uint8_t kEraseNew = 0x8B, kEraseOld = 'k';
constexpr uint8_t kWriteNew = 0x83, kWriteOld = '#';
constexpr uint8_t kBlankCheck = 0x95;
constexpr uint8_t kRestart = 0xF4;
constexpr uint8_t kSessionStart = 0xC4;
constexpr size_t kSessionStartLength = 5;
constexpr uint8_t kRelayOne = 0xE1;
constexpr uint8_t kProgressMark = '.';
constexpr uint8_t kRefusal = '-';
constexpr uint8_t kAck = '+';
// Profile 10 names its whole memory with one more byte after the erase and blank-check commands.
constexpr int kProfileWithMemoryByte = 10;
constexpr uint8_t kWholeMemory = 0x12;

// The flash key registers of the chips, as the bootloaders take them: the unlock pairs before an
// erase, and the key block after the last page.
const std::vector<std::vector<uint8_t>> kUnlockCommands = {
    {0x28, 0x45, 0x67, 0x01, 0x23}, {0x54, 0xCD, 0xEF, 0x89, 0xAB},
    {0x57, 0xEB, 0xBF, 0x8A, 0x9D}, {0x61, 0x04, 0x92, 0x63, 0x85},
    {0xCC, 0x23, 0x01, 0x67, 0x45}, {0xCC, 0xAB, 0x89, 0xEF, 0xCD},
    {0x28, 0x60},                   {0x54, 0xD0},
    {0x39, 0x0E, 0x4B, 0xDC, 0xED}, {0x21, 0x90, 0x52, 0x74, 0x87},
    {0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD},
};

// Commands a bootloader takes after the last page (closing the memory, leaving a special mode);
// it confirms them and goes on.
const std::vector<std::vector<uint8_t>> kClosingCommands = {
    {'2'}, {'M', 'R', 0x74, 'G', 'Y'}, {0x1D, 0x12}, {0x1D, 0x00},
};

bool NewGeneration(const std::string& version) {
  // The three digits of "d.dd", compared as text with "500".
  if (version.size() < 4) return false;
  const std::string digits{version[0], version[2], version[3]};
  return digits >= "500";
}

}  // namespace

SerialBootloader::SerialBootloader(BootloaderSetup setup)
    : OptionModel(setup.type, setup.options.value_or(Kind::kNone)),
      setup_(std::move(setup)),
      new_generation_(NewGeneration(setup_.identity.version)),
      module0_(setup_.type, setup_.profile, setup_.flash),
      module1_(setup_.type, setup_.profile,
               setup_.modules < 2                ? std::vector<uint8_t>{}
               : setup_.second_flash.empty() ? setup_.flash
                                             : setup_.second_flash) {
  set_unconfirmed_sessions(setup_.unconfirmed_sessions_from, setup_.unconfirmed_sessions);
  if (setup_.identity_in_first_page) {
    module0_.set_identity_in_first_page(true);
    module1_.set_identity_in_first_page(true);
  }
  Identity identity = setup_.identity;
  identity.type = setup_.type;
  SetIdentity(identity);
}

FlashModel& SerialBootloader::Module(int module) {
  return module == 1 && setup_.profile != kTwoModuleProfile ? module1_ : module0_;
}

std::pair<size_t, size_t> SerialBootloader::ModuleBytes(int relay) {
  const size_t size = Module(relay).flash().size();
  if (setup_.profile != kTwoModuleProfile || setup_.modules < 2) return {0, size};
  const size_t split = size_t(kSecondModuleFirstPage) * kPageSize;
  return relay == 0 ? std::pair{size_t{0}, std::min(split, size)}
                    : std::pair{std::min(split, size), size};
}

std::vector<uint8_t> SerialBootloader::Reply(uint8_t code, std::vector<uint8_t> bytes) const {
  // The 'S' kind has bodies of its own for '+' and '-' and carries anything else as data.
  if (config().reply_kind == FrameKind::kSCrc16) {
    if (bytes.size() == 1 && bytes[0] == kAck) return SAckBody();
    if (bytes.size() == 1 && bytes[0] == kRefusal) return SNakBody();
    return SDataBody(kSFormData, bytes);
  }
  // These reply kinds carry the reply code as the first byte of a longer body; a one-byte body
  // would read as a confirmation.
  if (config().reply_kind == FrameKind::kCrc32 || config().reply_kind == FrameKind::kPaddedWordSum)
    bytes.insert(bytes.begin(), code);
  return bytes;
}

ScriptedReply SerialBootloader::Refuse(uint8_t code) {
  ++refused_;
  return ScriptedReply::Body(Reply(code, {kRefusal}));
}

ScriptedReply SerialBootloader::Answer(const ToolFrame& frame, uint32_t now_ms,
                                       const LineSettings& line) {
  if (restarted_) return ScriptedReply::Silence();  // back in its application
  if (config().request_kind == FrameKind::kStuffed && !frame.payload.empty() &&
      frame.payload[0] == kRelayOne) {
    // A frame for the second module inside one for the first.
    for (size_t i = 1; i < frame.payload.size(); ++i) {
      if (relayed_.Push(frame.payload[i]) != DecodeStatus::kGood) continue;
      ToolFrame inner = relayed_.frame();
      inner.relay = 1;
      if (std::optional<ScriptedReply> reply = MemoryCommand(inner, 1)) return *reply;
      return OptionModel::Answer(inner, now_ms, line);
    }
    return ScriptedReply::Silence();
  }
  if (std::optional<ScriptedReply> reply = MemoryCommand(frame, frame.relay)) return *reply;
  return OptionModel::Answer(frame, now_ms, line);
}

std::optional<ScriptedReply> SerialBootloader::MemoryCommand(const ToolFrame& frame, int relay) {
  const std::vector<uint8_t>& p = frame.payload;
  if (p.empty() || frame.s_override) return std::nullopt;
  if (relay == 1 && setup_.modules < 2) return ScriptedReply::Silence();  // no one behind it
  const std::span<const uint8_t> tail = std::span(p).subspan(1);
  if (std::ranges::find(kUnlockCommands, p) != kUnlockCommands.end()) {
    unlocks_.push_back(p);
    // The three-byte option kind takes its flash unlock from the same keys.
    if (setup_.options == Kind::kThreeByte) return std::nullopt;
    return ScriptedReply::Ack();
  }
  if (std::ranges::find(kClosingCommands, p) != kClosingCommands.end()) {
    closings_.push_back(p);
    return ScriptedReply::Ack();
  }
  switch (p[0]) {
    case kEraseNew:
    case kEraseOld:
      if ((p[0] == kEraseNew) != new_generation_) return Refuse(p[0]);
      return Erase(tail, relay);
    case kWriteNew:
    case kWriteOld:
      if (p.size() < 1 + 2 + kPageSize) break;
      if ((p[0] == kWriteNew) != new_generation_) return Refuse(p[0]);
      return WritePage(tail, relay);
    case kBlankCheck:
      // A panel checks the memory it has just erased, whichever module it belongs to: its
      // blank check always comes to the first module.
      if (kCrc32Codes.has(setup_.type) && relay == 0) return BlankCheck(last_erased_);
      return BlankCheck(relay);
    case kRestart:
      if (p.size() != 1) break;
      restarts_.push_back(relay);
      if (relay == 0) restarted_ = true;
      return ScriptedReply::Ack();
    default:
      break;
  }
  if (p.size() == kSessionStartLength && p[0] == kSessionStart) {
    // The session is the link's: the responder that decodes the frames takes it. A device
    // without a keyed entry takes the state the tool sends; one with a keyed entry knows it: its
    // own scrambler has followed every scrambled byte since the entry, as the tool's has.
    if (adopt_sessions_) {
      set_session_state(uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 |
                        uint32_t(p[4]) << 24);
      set_session_increment(0);
    } else {
      set_session_state(scrambler().state());
    }
    return std::nullopt;
  }
  return Module(relay).AnswerRequest(p, setup_.profile == kTwoModuleProfile ? relay : 0);
}

ScriptedReply SerialBootloader::Erase(std::span<const uint8_t> tail, int relay) {
  erases_[relay].emplace_back(tail.begin(), tail.end());
  last_erased_ = relay;
  if (setup_.profile == kProfileWithMemoryByte && (tail.empty() || tail[0] != kWholeMemory)) {
    return Refuse(new_generation_ ? kEraseNew : kEraseOld);
  }
  std::vector<uint8_t>& flash = Module(relay).flash();
  const auto [first, end] = ModuleBytes(relay);
  std::fill(flash.begin() + first, flash.begin() + end, kErased);
  return ScriptedReply::Ack(setup_.erase_ms);
}

// The '+' of a blank memory: a confirmation of the reply kind without reply code.
std::vector<uint8_t> SerialBootloader::BlankVerdict(uint8_t ack) const {
  return config().reply_kind == FrameKind::kSCrc16 ? SAckBody() : std::vector<uint8_t>{ack};
}

ScriptedReply SerialBootloader::BlankCheck(int relay) {
  ++blank_checks_[relay];
  const std::vector<uint8_t>& flash = Module(relay).flash();
  const auto [first, end] = ModuleBytes(relay);
  const bool blank =
      std::all_of(flash.begin() + first, flash.begin() + end, [](uint8_t b) { return b == kErased; });
  ScriptedReply reply = ScriptedReply::Body(Reply(kBlankCheck, {kProgressMark}), setup_.blank_dot_ms);
  for (int i = 2; i <= setup_.blank_dots; ++i) {
    reply.later.push_back({setup_.blank_dot_ms * i, Reply(kBlankCheck, {kProgressMark})});
  }
  const uint32_t done_ms = setup_.blank_dot_ms * uint32_t(setup_.blank_dots + 1);
  std::vector<uint8_t> verdict =
      blank ? BlankVerdict(kAck) : Reply(kBlankCheck, {kRefusal});
  if (setup_.blank_verdict) {
    verdict.clear();
    if (*setup_.blank_verdict != BootloaderSetup::kNoVerdict) {
      verdict = Reply(kBlankCheck, {uint8_t(*setup_.blank_verdict)});
    }
  }
  if (setup_.blank_dots <= 0) {
    // No marks: the verdict is the answer itself, or there is none.
    if (verdict.empty()) return ScriptedReply::Silence();
    return ScriptedReply::Body(std::move(verdict), setup_.blank_dot_ms);
  }
  if (!verdict.empty()) reply.later.push_back({done_ms, std::move(verdict)});
  return reply;
}

ScriptedReply SerialBootloader::WritePage(std::span<const uint8_t> address_and_data, int relay) {
  const uint8_t code = new_generation_ ? kWriteNew : kWriteOld;
  const std::span<const uint8_t> address =
      address_and_data.first(address_and_data.size() - kPageSize);
  const std::span<const uint8_t> data = address_and_data.last(kPageSize);
  std::optional<int> page;
  if (setup_.block_kind != 0 || !AddressingOfProfile(setup_.profile)) {
    // The pages of block kinds 1 and 2 are named by their byte address, three bytes, most
    // significant first.
    if (address.size() == 3) {
      const uint32_t a = uint32_t(address[0]) << 16 | uint32_t(address[1]) << 8 | address[2];
      if (a % kPageSize == 0) page = int(a / kPageSize);
    }
  } else {
    page = FlashModel::DecodePage(setup_.profile, address,
                                  setup_.profile == kTwoModuleProfile ? relay : 0);
  }
  std::vector<uint8_t>& flash = Module(relay).flash();
  if (!page || size_t(*page + 1) * kPageSize > flash.size()) return Refuse(code);
  const size_t at = size_t(*page) * kPageSize;
  if (setup_.erases_as_written) {
    // The first page of a session erases the memory from it on; every page is erased as it comes.
    const auto from = flash.begin() + std::ptrdiff_t(at);
    const bool rest = pages_written_[relay] == 0 && setup_.first_write_erases_rest;
    std::fill(from, rest ? flash.end() : from + kPageSize, kErased);
  }
  // Programming only clears bits: a page written over old contents reads back wrong.
  for (int i = 0; i < kPageSize; ++i) flash[at + i] &= data[i];
  ++pages_written_[relay];
  writes_.push_back({relay, *page});
  return ScriptedReply::Ack();
}

}  // namespace isp::sim
