/*
 * Extends SerialBootloader with three requests that are intercepted before the base class answers.
 * The first is an identify request with the relay lead in front on CRC-32 framing. The second is a
 * speed command, which is passed to the owning FamilyDevice. The third is a region update, which
 * replaces the 8-byte mask. set_region also rebuilds the signature answer that the base class
 * gives, so that answer always follows the current mask.
 */
#include "sim/family_bootloader.h"

#include <utility>

#include "link/entry_data.h"
#include "sim/family_device.h"

namespace isp::sim {
namespace {

constexpr uint8_t kIdentify = 'Y';
constexpr uint8_t kRelayLead = 0xFF;
constexpr uint8_t kSpeedCommand = 0x3A;
constexpr size_t kSpeedCommandLength = 3;
constexpr size_t kRegionMaskLength = 8;
// The signature read's answer around the mask.
constexpr uint8_t kSignatureLead[] = {'R', 'E', 'G'};
constexpr uint8_t kSignatureEnd = 0xAA;

}  // namespace

FamilyBootloader::FamilyBootloader(FamilyDevice& owner, BootloaderSetup setup, bool relay_ff)
    : SerialBootloader(std::move(setup)), owner_(owner) {
  set_relay_ff(relay_ff);
}

void FamilyBootloader::set_region(std::vector<uint8_t> mask) {
  region_ = std::move(mask);
  std::vector<uint8_t> answer;
  // Any mask other than 8 bytes leaves the signature answer empty. An 8-byte mask gives a 12-byte
  // answer: 3 lead bytes, the 8 mask bytes, then the end byte.
  if (region_.size() == kRegionMaskLength) {
    answer.assign(std::begin(kSignatureLead), std::end(kSignatureLead));
    answer.insert(answer.end(), region_.begin(), region_.end());
    answer.push_back(kSignatureEnd);
  }
  set_signature_answer(std::move(answer));
}

ScriptedReply FamilyBootloader::Answer(const ToolFrame& frame, uint32_t now_ms,
                                       const LineSettings& line) {
  const std::vector<uint8_t>& p = frame.payload;
  if (config().request_kind == FrameKind::kCrc32 && p.size() == 2 && p[0] == kRelayLead &&
      p[1] == kIdentify) {
    // The relay byte is dropped and the rest is answered as a plain identify, keeping the frame's
    // other fields.
    ToolFrame identify = frame;
    identify.payload = {kIdentify};
    return SerialBootloader::Answer(identify, now_ms, line);
  }
  if (p.size() == kSpeedCommandLength && p[0] == kSpeedCommand) {
    // Confirmed at the old speed; the device listens at the new one from then on.
    return owner_.TakeSpeedCommand(p) ? Confirm(frame) : ScriptedReply::Silence();
  }
  // Updates are accepted only while a region exists. Going through set_region keeps the signature
  // answer in step with the new mask.
  if (!region_.empty() && p.size() == 1 + kRegionMaskLength && p[0] == kRegionUpdateRequest) {
    ++region_updates_;
    set_region({p.begin() + 1, p.end()});
    return ScriptedReply::Body({std::begin(kRegionUpdateAnswer), std::end(kRegionUpdateAnswer)});
  }
  return SerialBootloader::Answer(frame, now_ms, line);
}

}  // namespace isp::sim
