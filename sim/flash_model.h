// A bootloader with a flash memory, as the version comparison sees it: it answers the page check
// requests ('L' and 'C', in every address form of the memory profiles) with the check of what its
// flash holds, and 'I' with its firmware identifier. A test can make one page answer wrongly, the
// device fall silent or answer late, and can read how often each page was asked for.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "firmware/memory_profiles.h"
#include "sim/sim_device.h"

namespace isp::sim {

// Where the simulated devices keep the identification header of the firmware they run: a copy
// inside the program, since the image's own header lies past the pages that are written for most
// memory profiles. Page 32, past the first 24 pages some devices never have written, and inside
// the smallest memory. Synthesized images carry the copy (tools/isp-pack/image_synth).
inline constexpr size_t kFirmwareIdentityOffset = 0x1000;

// The memory of profile 13 lies in two modules: the first holds the firmware's pages 0 to 1984,
// the second the pages from 1985 on, which it names from its own page 0 (page 1985 of the
// firmware is its address 0) behind relay 1. The model keeps both in one flash array in the
// firmware's order.
inline constexpr int kTwoModuleProfile = 13;
inline constexpr int kSecondModuleFirstPage = 1985;

class FlashModel : public FrameResponder {
 public:
  // One page check request as the device decoded it.
  struct CheckRequest {
    int page = -1;  // -1 when the address names no page of the profile
    uint8_t letter = 0;
    int relay = 0;
  };

  // A device of `device_type` whose memory is laid out by `profile` and holds `flash` (bytes past
  // its end read as zero).
  FlashModel(uint16_t device_type, int profile, std::vector<uint8_t> flash);

  std::vector<uint8_t>& flash() { return flash_; }
  void set_identifier(std::array<uint8_t, 4> id) { identifier_ = id; }
  // A device of a block-kind-2 image keeps the header page of its firmware as its first page:
  // 'I' answers the identifier that page carries (its bytes 11, 10, 9, 8) and 'W' the
  // identification header in its second half, as the image describes the device.
  void set_identity_in_first_page(bool on) {
    identity_in_first_page_ = on;
    if (on) header_offset_ = kFirstPageHeader;
  }
  // Where the firmware in the flash keeps its 64-byte identification header, which 'W' reads.
  // By default: kFirmwareIdentityOffset for a profile's memory, else the last 64 bytes.
  void set_header_offset(size_t offset) { header_offset_ = offset; }
  size_t header_offset() const { return header_offset_; }
  int version_reads() const { return version_reads_; }
  // The next `times` answers for `page` carry a wrong check (negative: every answer).
  void SetWrongAnswers(int page, int times = -1) { wrong_[page] = times; }
  // The next `times` answers for `page` do not complement their first two bytes.
  void SetUncomplemented(int page, int times = -1) { uncomplemented_[page] = times; }
  // A silent device answers nothing at all.
  void set_silent(bool silent) { silent_ = silent; }
  // Every answer leaves this long after its request.
  void set_answer_delay_ms(uint32_t ms) { delay_ms_ = ms; }

  // How often `page` was asked for.
  int requests(int page) const;
  const std::vector<CheckRequest>& check_requests() const { return check_requests_; }
  int identifier_requests() const { return identifier_requests_; }
  int count_commands() const { return count_commands_; }

  // The page a request address names under `profile`, or nothing (page writes name their pages
  // alike).
  static std::optional<int> DecodePage(int profile, std::span<const uint8_t> address, int relay);
  // The 4 answer bytes for `page` of `flash` as the device computes them for `letter`.
  static std::array<uint8_t, 4> PageAnswer(int profile, int page, uint8_t letter,
                                           std::span<const uint8_t> flash);

  // The answer to a page check, identifier, count or session request with the module `relay`;
  // nothing when `payload` is none of those.
  std::optional<ScriptedReply> AnswerRequest(std::span<const uint8_t> payload, int relay);

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;

 protected:
  ScriptedReply Answer(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) override;

 private:
  ScriptedReply Data(uint8_t code, std::span<const uint8_t> bytes) const;
  static bool UseUp(std::map<int, int>& plan, int page);

  int profile_;
  std::vector<uint8_t> flash_;
  static constexpr size_t kFirstPageHeader = 64;
  static constexpr size_t kFirstPageIdentifier = 8;  // its four bytes, least significant first

  std::array<uint8_t, 4> identifier_{};
  bool identity_in_first_page_ = false;
  std::map<int, int> wrong_;
  std::map<int, int> uncomplemented_;
  bool silent_ = false;
  uint32_t delay_ms_ = 0;
  std::map<int, int> page_requests_;
  std::vector<CheckRequest> check_requests_;
  int identifier_requests_ = 0;
  size_t header_offset_ = 0;
  int version_reads_ = 0;
  int count_commands_ = 0;
  StuffedDecoder relayed_;           // stuffed frames the first module passes on
  std::array<uint8_t, 5> recent_{};  // the last bytes from the tool, for the session reset
};

}  // namespace isp::sim
