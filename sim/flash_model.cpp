/*
 * Simulates a bootloader's flash as the version comparison sees it. Bytes from the tool pass
 * through OnByteFromTool, which watches for the session reset sequence and then hands each byte to
 * the FrameResponder base. Answer, the override that receives whole frames, unwraps a relayed
 * second-module frame when needed and passes the payload to AnswerRequest. AnswerRequest
 * dispatches on the first byte: page checks decode their address with DecodePage and compute their
 * answer with PageAnswer, while identifier, version header, count and session start requests are
 * answered from the model's settings. Data shapes the bytes for the configured reply kind. The
 * request counters and the wrong-answer plans persist across calls.
 */
#include "sim/flash_model.h"

#include <algorithm>

#include "firmware/size_classes.h"
#include "firmware/version_header.h"
#include "sim/page_check.h"

namespace isp::sim {
namespace {

constexpr uint8_t kRead = 'L';
constexpr uint8_t kCompare = 'C';
constexpr uint8_t kIdentifier = 'I';
constexpr uint8_t kVersionRead = 'W';
constexpr uint8_t kCount = 0x8A;
constexpr uint8_t kCountShort[2] = {0x5A, 0x08};
constexpr uint8_t kSessionStart = 0xC4;
constexpr uint8_t kRelayOne = 0xE1;
// The tool resets the scrambled session with this sequence before it starts a new one.
constexpr std::array<uint8_t, 5> kSessionReset = {0x00, 0x00, 0x01, 0x00, 0xBA};
constexpr int kProfileComputedByC = 10;

// The device's own copies of the two computed page checks.
uint32_t Sum32(const uint8_t* page, uint32_t seed) {
  // Each step adds the byte, folds bits 7 to 14 down by three places with XOR, adds the position
  // modulo 7 and rotates the sum left by one bit, so both the byte values and their order change
  // the result.
  uint32_t r = seed;
  for (int i = 0; i < kPageSize; ++i) {
    r = r + page[i];
    r = r ^ ((r & 0x7F80u) >> 3);
    r = r + uint32_t(i % 7);
    r = (r << 1) | (r >> 31);
  }
  return r;
}

}  // namespace

FlashModel::FlashModel(uint16_t device_type, int profile, std::vector<uint8_t> flash)
    : FrameResponder(device_type), profile_(profile), flash_(std::move(flash)) {
  // With a memory profile, the header copy at kFirmwareIdentityOffset is used when the flash
  // reaches past it; otherwise the last kHeaderSize bytes are used, or offset 0 when the flash is
  // smaller than a header.
  if (profile != kNoProfile && flash_.size() >= kFirmwareIdentityOffset + kHeaderSize) {
    header_offset_ = kFirmwareIdentityOffset;
  } else {
    header_offset_ = flash_.size() >= kHeaderSize ? flash_.size() - kHeaderSize : 0;
  }
}

int FlashModel::requests(int page) const {
  auto it = page_requests_.find(page);
  return it == page_requests_.end() ? 0 : it->second;
}

// A count of 0, or no entry, means the plan is spent. A positive count is used up one per answer,
// and a negative one never runs out.
bool FlashModel::UseUp(std::map<int, int>& plan, int page) {
  auto it = plan.find(page);
  if (it == plan.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

std::optional<int> FlashModel::DecodePage(int profile, std::span<const uint8_t> address,
                                          int relay) {
  // Two-module example: relay 1 with address 00 00 00 names page 1985, while relay 0 accepts only
  // pages below 1985. An address that is not a multiple of the page size names nothing.
  if (profile == kTwoModuleProfile) {
    // Each module names its own pages, three bytes, most significant first.
    if (address.size() != 3) return std::nullopt;
    const int64_t raw = (int64_t{address[0]} << 16) | (address[1] << 8) | address[2];
    if (raw % kPageSize != 0 || relay < 0 || relay > 1) return std::nullopt;
    const int64_t page = raw / kPageSize;
    if (relay == 0)
      return page < kSecondModuleFirstPage ? std::optional<int>(int(page)) : std::nullopt;
    return int(kSecondModuleFirstPage + page);
  }
  const std::optional<PageAddressing> a = AddressingOfProfile(profile);
  if (!a) return std::nullopt;
  int64_t raw = 0;
  switch (a->form) {
    case AddressForm::kBe24:
      if (address.size() != 3) return std::nullopt;
      raw = (int64_t{address[0]} << 16) | (address[1] << 8) | address[2];
      break;
    case AddressForm::kLe24:
      if (address.size() != 3) return std::nullopt;
      raw = (int64_t{address[2]} << 16) | (address[1] << 8) | address[0];
      break;
    case AddressForm::kLe16:
      if (address.size() != 2) return std::nullopt;
      raw = (address[1] << 8) | address[0];
      break;
  }
  // The lower region is tried first, with relay 0 and `offset`, then the upper region, with
  // `upper_relay` and `upper_offset`. A page counts as upper only when it lies past split_after,
  // so an address that decodes to the wrong side of the split is rejected.
  for (bool upper : {false, true}) {
    if ((upper ? a->upper_relay : 0) != relay) continue;
    const int64_t at = raw - (upper ? a->upper_offset : a->offset);
    if (at < 0 || at % kPageSize != 0) continue;
    const int64_t page = at / kPageSize;
    if (upper != (page > a->split_after)) continue;
    return int(page);
  }
  return std::nullopt;
}

std::array<uint8_t, 4> FlashModel::PageAnswer(int profile, int page, uint8_t letter,
                                              std::span<const uint8_t> flash) {
  // The page is copied, with bytes past the end of the flash read as zero.
  uint8_t bytes[kPageSize] = {};
  for (int i = 0; i < kPageSize; ++i) {
    const size_t at = size_t(page) * kPageSize + i;
    if (at < flash.size()) bytes[i] = flash[at];
  }
  // value() throws std::bad_optional_access if the profile has no page description or no
  // addressing.
  const ProfilePages pages = PagesOfProfile(profile).value();
  const PageAddressing addressing = AddressingOfProfile(profile).value();
  std::array<uint8_t, 4> out{};
  // For the two-byte check, a StuffedCheck started from 9B 45 runs over the page, and the answer
  // carries both check bytes followed by their complements.
  if (pages.check == PageCheckSource::kTwoByte) {
    StuffedCheck check{0x9B, 0x45};
    for (uint8_t b : bytes) check.Step(b);
    return {check.x, check.y, uint8_t(~check.x), uint8_t(~check.y)};
  }
  uint32_t value;
  // The 32-bit sum is used for profiles whose check is computed, for pages at or past the
  // profile's table end, and for 'C' under profile 10; other pages take PageCheck's value.
  const bool computed = pages.check == PageCheckSource::kComputed32 || page >= pages.table_end ||
                        (profile == kProfileComputedByC && letter == kCompare);
  if (computed) {
    // The seed is the page's byte address plus the profile's seed offset, so identical pages at
    // different addresses answer differently.
    value = Sum32(bytes, uint32_t(page * kPageSize + addressing.sum_seed_offset));
  } else {
    value = PageCheck(std::span<const uint8_t, kPageSize>(bytes, kPageSize));
  }
  // The 32-bit value is sent most significant byte first.
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (24 - 8 * i));
  return out;
}

DeviceReply FlashModel::OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  // A five-byte sliding window holds the latest bytes. When it equals kSessionReset, scrambling
  // stops and any half-received relayed frame is dropped, before the base class handles the byte.
  std::rotate(recent_.begin(), recent_.begin() + 1, recent_.end());
  recent_.back() = byte;
  if (recent_ == kSessionReset) {
    scrambler().SetOn(false);
    relayed_.Reset();
  }
  return FrameResponder::OnByteFromTool(byte, now_ms, line);
}

ScriptedReply FlashModel::Answer(const ToolFrame& frame, uint32_t now_ms,
                                 const LineSettings& line) {
  // Bytes after E1 are pushed into relayed_, which is not reset here, so one relayed frame may
  // span several outer frames. The first complete frame is answered as relay 1, and the bytes
  // after it in this payload are not pushed.
  if (config().request_kind == FrameKind::kStuffed && !frame.payload.empty() &&
      frame.payload[0] == kRelayOne) {
    // A frame for the second module inside one for the first.
    for (size_t i = 1; i < frame.payload.size(); ++i) {
      if (relayed_.Push(frame.payload[i]) == DecodeStatus::kGood) {
        return AnswerRequest(relayed_.frame().payload, 1).value_or(ScriptedReply::Silence());
      }
    }
    return ScriptedReply::Silence();
  }
  return AnswerRequest(frame.payload, frame.relay).value_or(ScriptedReply::Silence());
}

ScriptedReply FlashModel::Data(uint8_t code, std::span<const uint8_t> bytes) const {
  // The 'S' kind carries data behind its data header.
  if (config().reply_kind == FrameKind::kSCrc16) {
    return ScriptedReply::Body(SDataBody(kSFormData, bytes), delay_ms_);
  }
  // Reply kinds other than the two below carry the bytes alone.
  std::vector<uint8_t> body;
  // These reply kinds carry the reply code as the first byte of the body.
  if (config().reply_kind == FrameKind::kCrc32 || config().reply_kind == FrameKind::kPaddedWordSum)
    body.push_back(code);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return ScriptedReply::Body(std::move(body), delay_ms_);
}

std::optional<ScriptedReply> FlashModel::AnswerRequest(std::span<const uint8_t> payload,
                                                       int relay) {
  if (payload.empty()) return std::nullopt;
  // A silent device still hears its requests: they are counted below.
  const uint8_t code = payload[0];
  if (code == kRead || code == kCompare) {
    const std::optional<int> page = DecodePage(profile_, payload.subspan(1), relay);
    // The request is logged even when its address names no page, with page -1 in that case.
    check_requests_.push_back({page.value_or(-1), code, relay});
    if (!page) return ScriptedReply::Silence();
    ++page_requests_[*page];
    if (silent_) return ScriptedReply::Silence();
    std::array<uint8_t, 4> answer = PageAnswer(profile_, *page, code, flash_);
    // A wrong-answer plan flips bits in the first two bytes. An uncomplemented plan then copies
    // the first two bytes over bytes 2 and 3, so when both plans apply, the copied bytes are the
    // spoiled ones.
    if (UseUp(wrong_, *page)) answer[0] ^= 0x5A, answer[1] ^= 0x01;
    if (UseUp(uncomplemented_, *page)) answer[2] = answer[0], answer[3] = answer[1];
    return Data(code, answer);
  }
  if (code == kVersionRead && payload.size() == 1) {
    // The identification header of the firmware it holds, and the 8-bit sum of its bytes.
    ++version_reads_;
    if (silent_) return ScriptedReply::Silence();
    // The header is kHeaderSize bytes read from header_offset_, zero past the end of the flash,
    // followed by their sum modulo 256.
    std::vector<uint8_t> header(kHeaderSize + 1, 0);
    uint8_t sum = 0;
    for (int i = 0; i < kHeaderSize; ++i) {
      const size_t at = header_offset_ + size_t(i);
      header[i] = at < flash_.size() ? flash_[at] : 0;
      sum = uint8_t(sum + header[i]);
    }
    header[kHeaderSize] = sum;
    return Data(code, header);
  }
  if (code == kIdentifier) {
    ++identifier_requests_;
    if (silent_) return ScriptedReply::Silence();
    std::array<uint8_t, 4> answer = identifier_;
    // The identifier is read from bytes 11, 10, 9 and 8 of the first page in that order, so a
    // field stored least significant first leaves most significant first.
    if (identity_in_first_page_) {
      for (size_t i = 0; i < 4; ++i) {
        const size_t at = kFirstPageIdentifier + 3 - i;
        answer[i] = at < flash_.size() ? flash_[at] : 0;
      }
    }
    // A wrong-answer plan for page 0 also spoils 'I', and page checks share its count, so
    // whichever request comes first uses it up.
    if (UseUp(wrong_, 0)) answer[0] ^= 0x5A;
    return Data(code, answer);
  }
  // The long count form is 8A followed by two more bytes; the short form must match both of its
  // bytes exactly.
  if ((code == kCount && payload.size() == 3) ||
      (payload.size() == 2 && payload[0] == kCountShort[0] && payload[1] == kCountShort[1])) {
    ++count_commands_;
    if (silent_) return ScriptedReply::Silence();
    return ScriptedReply::Ack(delay_ms_);
  }
  if (code == kSessionStart && payload.size() == 5) {
    // The four state bytes are little-endian. A silent device leaves the scrambler unchanged and
    // sends nothing.
    const uint32_t state = uint32_t(payload[1]) | uint32_t(payload[2]) << 8 |
                           uint32_t(payload[3]) << 16 | uint32_t(payload[4]) << 24;
    if (silent_) return ScriptedReply::Silence();
    scrambler().Set(true, state);
    return ScriptedReply::Ack(delay_ms_);
  }
  // Anything else gives nothing, which Answer turns into silence.
  return std::nullopt;
}

}  // namespace isp::sim
