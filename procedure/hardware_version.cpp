/*
 * Reads the firmware identity record held in the device by sending the header-read command and
 * collecting kHeaderSize bytes plus one checksum byte. Each try lasts until the answer is
 * complete, OpTimer drops below kWaitFloorMs, or the run is aborted. A good answer is copied and
 * decoded. A short or wrong answer settles the line before the next of up to kTries tries.
 */
#include "procedure/hardware_version.h"

#include <vector>

#include "link/bootloader_commands.h"

namespace isp {
namespace {

constexpr int kTries = 3;
constexpr uint32_t kAnswerWindowMs = 1400;
constexpr uint32_t kWaitFloorMs = 200;

}  // namespace

std::optional<HardwareIdentity> ReadHardwareVersion(ProcedureContext& ctx, int relay) {
  LinkState& s = ctx.e.state;
  const uint8_t command[] = {kHeaderReadCommand};
  for (int attempt = 0; attempt < kTries && !s.AbortFlag; ++attempt) {
    ctx.e.link.LinkSendCommand(command, relay);
    std::vector<uint8_t> answer;
    s.OpTimer = kAnswerWindowMs;
    // At most kHeaderSize + 1 bytes are read, so bytes past the checksum stay on the line for
    // LinkSettle to clear.
    while (answer.size() < kHeaderSize + 1 && s.OpTimer >= kWaitFloorMs && !s.AbortFlag) {
      uint8_t b;
      if (ctx.e.link.LinkReadByte(&b)) {
        answer.push_back(b);
      } else {
        ctx.e.link.LinkIdle();
      }
    }
    if (s.AbortFlag) break;
    s.OpTimer = 0;
    uint8_t sum = 0;
    // The checksum is the 8-bit wrap-around sum of the header bytes only; for example, bytes 0xF0
    // and 0x20 sum to 0x10.
    for (size_t i = 0; i < answer.size() && i < kHeaderSize; ++i) sum = uint8_t(sum + answer[i]);
    if (answer.size() == kHeaderSize + 1 && answer[kHeaderSize] == sum) {
      HardwareIdentity id;
      std::copy(answer.begin(), answer.begin() + kHeaderSize, id.header.begin());
      id.decoded = DecodeHeader(id.header);
      return id;
    }
    ctx.e.link.LinkSettle();  // a short or spoiled answer: start from a quiet line
  }
  return std::nullopt;
}

}  // namespace isp
