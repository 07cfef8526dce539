#include "expanders/module_reading.h"

#include <array>
#include <optional>
#include <vector>

#include "expanders/discovery.h"
#include "firmware/version_header.h"
#include "link/bootloader_commands.h"
#include "link/identification.h"
#include "transport/serial_port.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint16_t kBroadcastNudgeDiscardMs = 300;
constexpr int kNudgeAgainEvery = 5;  // modules
constexpr std::array<uint16_t, 5> kModuleNudgeDiscardsMs = {600, 500, 400, 300, 200};

constexpr uint8_t kIdentify[] = {kIdentifyCommand};
constexpr uint8_t kAnswerLength = 11;
constexpr int kIdentifyTries = 9;
constexpr int kEqualAnswers = 3;
constexpr uint16_t kIdentifyExtraMs = 500;

constexpr uint8_t kSignatureRead[] = {kSignatureReadCommand};
constexpr uint8_t kSignatureLength = 12;
constexpr uint8_t kHeaderRead[] = {kHeaderReadCommand};
constexpr uint8_t kHeaderAnswerLength = kHeaderSize + 1;
constexpr uint16_t kReadExtraMs = 500;
constexpr uint8_t kIdentifierRead[] = {kIdentifierReadCommand};
constexpr uint8_t kIdentifierLength = 4;
constexpr uint16_t kIdentifierExtraMs = 6000;
// Each read is sent again while its answer is incomplete, this many times at most: a module that
// went quiet is shown without a version instead of holding the run.
constexpr int kReadTries = 3;

// A read sent again until its answer is complete; empty when it never was (or on AbortFlag).
std::vector<uint8_t> Read(EngineContext& e, std::span<const uint8_t> command, uint8_t length,
                          uint16_t extra_ms) {
  for (int t = 0; t < kReadTries && !e.state.AbortFlag; ++t) {
    std::vector<uint8_t> answer =
        IspCommandReply(e, command, /*framed=*/false, length, /*repeat=*/false, extra_ms);
    if (answer.size() == length) return answer;
  }
  return {};
}

void Nudge(EngineContext& e, uint16_t discard_ms) {
  const uint8_t nudge[] = {kNudgeCommand};
  e.link.LinkSendFrame(nudge);
  e.port.RSclear(discard_ms);
}

// The identification of the module at LinkAddress: the first answer that came three times in a
// row among nine, or nothing (the answers of two modules on one address never agree).
std::optional<std::vector<uint8_t>> Identify(EngineContext& e) {
  std::optional<std::vector<uint8_t>> previous;
  int same = 0;
  for (int t = 0; t < kIdentifyTries && !e.state.AbortFlag; ++t) {
    const std::vector<uint8_t> answer = IspCommandReply(
        e, kIdentify, /*framed=*/false, kAnswerLength, /*repeat=*/false, kIdentifyExtraMs);
    std::optional<std::vector<uint8_t>> valid = ValidModuleAnswer(answer);
    if (!valid) {
      same = 0;
      previous.reset();
      continue;
    }
    same = previous == valid ? same + 1 : 1;
    previous = std::move(valid);
    if (same == kEqualAnswers) return previous;
  }
  return std::nullopt;
}

void ReadModule(ExpanderServices& x, uint16_t address) {
  EngineContext& e = x.e;
  ExpanderRecord& record = x.bus.table[address];
  e.state.LinkAddress = address;
  const std::optional<std::vector<uint8_t>> id = Identify(e);
  if (e.state.AbortFlag) return;
  if (!id) {
    record.type = kAddressConflict;
    return;
  }
  const std::vector<uint8_t>& answer = *id;
  record.type = uint16_t(answer[5] << 8 | answer[6]);
  record.version2.assign(answer.begin() + 1, answer.begin() + 5);
  if (!record.known_type()) return;

  Read(e, kSignatureRead, kSignatureLength, kReadExtraMs);
  const std::vector<uint8_t> header = Read(e, kHeaderRead, kHeaderAnswerLength, kReadExtraMs);
  if (header.size() == kHeaderAnswerLength) {
    const DecodedHeader decoded =
        DecodeHeader(std::span<const uint8_t, kHeaderSize>(header.data(), kHeaderSize));
    const std::string line = VersionLineOf(decoded.version);
    if (line != " ???") record.version1 = line.substr(2);  // without " v"
    record.language = decoded.language;
  }
  if (x.family.reads_identifier) {
    record.identifier = Read(e, kIdentifierRead, kIdentifierLength, kIdentifierExtraMs);
  }
}

}  // namespace

void ReadModules(ExpanderServices& x) {
  EngineContext& e = x.e;
  ExpanderState& bus = x.bus;
  std::vector<uint16_t> order;
  for (bool waiting : {false, true}) {
    for (int a = 0; a < kBusAddresses; ++a) {
      if (bus.table[a].occupied() && bus.not_in_bootloader[a] == waiting) order.push_back(a);
    }
  }
  e.status.ZQadd(x.family.single_module ? "ISP module version" : "Reading versions");
  int nudged = 0;
  for (size_t k = 0; k < order.size() && !e.state.AbortFlag; ++k) {
    const uint16_t address = order[k];
    e.status.ZQprogress(int(k), int(order.size()), 1);
    if (bus.not_in_bootloader[address]) {
      // Every module still in its application hears the broadcast nudges; each one then gets
      // its own.
      if (nudged % kNudgeAgainEvery == 0) {
        e.state.LinkAddress = bus.BroadcastAddress;
        Nudge(e, kBroadcastNudgeDiscardMs);
        if (nudged == 0) Nudge(e, kBroadcastNudgeDiscardMs);
      }
      ++nudged;
      e.state.LinkAddress = address;
      for (uint16_t discard : kModuleNudgeDiscardsMs) Nudge(e, discard);
    }
    ReadModule(x, address);
  }
  if (!e.state.AbortFlag) {
    e.status.ZQprogress(1, 1, 1);
    e.state.OpTimer = 0;  // the last read's window must not end a later wait
  }
}

}  // namespace isp
