/*
 * A BusModule simulates one expander module on the bus. Its constructor takes its frame kinds from
 * the type code. A word-sum module (the address families) wraps a SerialBootloader and keeps only
 * a table of which pages it holds. The other modules (the group families) keep their own memory,
 * along with tables of held blocks and of how often each block was named as missing. The line
 * hands each good frame to Hear, which handles the probe, then the queries and the nudge, then
 * passes commands to OneByOne or GroupCommand. While an erase, a restart or a bootloader start is
 * pending, Hear ignores every frame until Act runs at or after its deadline.
 */
#include "sim/bus_module.h"

#include <algorithm>

#include "firmware/memory_profiles.h"
#include "firmware/size_classes.h"
#include "sim/bootloader_responder.h"
#include "sim/family_setup.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kMaskQuery = 0xFD;      // answered in the application and in the bootloader
constexpr uint8_t kBootMaskQuery = 0xFE;  // answered in the bootloader only
constexpr uint8_t kRangeQuery = 0xFC;     // low hi, lo, high hi, lo
// Each of the three queries is five bytes: the command, then two big-endian words.
constexpr size_t kQueryLength = 5;
constexpr uint8_t kNudge = 0xA4;
constexpr uint8_t kIdentify = 'Y';
constexpr uint8_t kSignatureRead = 0xDD;
constexpr uint8_t kHeaderRead = 'W';
constexpr uint8_t kIdentifierRead = 'I';
constexpr uint8_t kPrepare[2] = {0xF1, 0xAA};
constexpr uint8_t kGroupErase = 0x8B;
constexpr uint8_t kMissingQuery = 0xF2;
constexpr uint8_t kBlockWrite = 0x83;
// Only a frame of exactly this length starting 83 is taken as a block write. With the tool's
// 128-byte blocks, that is 132 bytes.
constexpr size_t kBlockWriteLength = 1 + 3 + BusModule::kBlockSize;
constexpr uint8_t kRestart = 0xF4;

// The one module of this code sits at 127; it takes the group commands without a prepare and
// confirms the erase and every block write.
constexpr uint16_t kConfirmingCode = 225;
// A module that answers the probe takes this address from then on.
constexpr uint16_t kProbedAddress = 127;

// The option signature answer: "REG", eight signature bytes, AA.
constexpr uint8_t kSignatureLead[3] = {'R', 'E', 'G'};
constexpr uint8_t kSignatureEnd = 0xAA;

// The answer to the 'S' probe: its lead as the tool awaits it, then what we put after it: the
// probe's letter, the type and the bootloader version.
constexpr uint8_t kProbeLead[4] = {'E', 0x00, 0x1B, 0x9C};
constexpr uint8_t kProbeLetter = 'a';
// The body is 4 lead bytes, the letter, 2 type bytes and 4 version characters, which makes 11. It
// is padded with two zero bytes to 13.
constexpr size_t kProbeAnswerLength = 13;

// Where a block-kind-1 firmware keeps its identifier: the four bytes before its header, which
// fills the last 64 bytes.
constexpr size_t kKindOneIdentifierFromEnd = kHeaderSize + 4;
// A block-kind-2 firmware: its identifier is bytes 11, 10, 9, 8, its header bytes 64..127.
constexpr size_t kKindTwoIdentifier = 8;
constexpr size_t kKindTwoHeader = 64;

// Reads four bytes little-endian starting at `at`. The caller must make sure that at+3 is inside
// `bytes`.
uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// Rounds up, so a partial last block counts as a whole one. For example, 580 bytes (four 128-byte
// blocks plus 68) take five blocks.
size_t BlocksFor(size_t bytes) {
  return (bytes + BusModule::kBlockSize - 1) / BusModule::kBlockSize;
}

// The blocks of a group module's memory: the whole image (its identifier and header included, so
// that a new firmware brings them along), or for block kind 2 the count its first block gives.
size_t MemoryBlocks(const BusModuleSetup& setup) {
  const std::vector<uint8_t>& image = setup.image;
  size_t blocks = BlocksFor(image.size());
  if (setup.block_kind == 2 && image.size() >= 8) {
    // The length word divided into blocks, plus the word at offset 4. A 40-block kind-2 image
    // stores 5120 with zero after it, giving 40. A count of zero or one above kMaxBlocks is
    // ignored, and the whole image's block count is kept.
    const uint64_t given = uint64_t(Le32(image, 0)) / BusModule::kBlockSize + Le32(image, 4);
    if (given > 0 && given <= BusModule::kMaxBlocks) blocks = size_t(given);
  }
  return std::min(blocks, BusModule::kMaxBlocks);
}

// Another version in the same form: its last digit moved on.
std::string OtherVersion(std::string version) {
  // Only a trailing digit moves on, wrapping 9 to 0: "2.07" gives "2.08" and "1.29" gives "1.20".
  // A version that does not end in a digit comes back unchanged.
  if (!version.empty() && version.back() >= '0' && version.back() <= '9') {
    version.back() = char('0' + (version.back() - '0' + 1) % 10);
  }
  return version;
}

// Cuts the text to four characters or pads it with '0': "1.2" becomes "1.20".
std::string FourCharacters(std::string text) {
  text.resize(4, '0');
  return text;
}

}  // namespace

// An unaddressed module starts at kNoAddress and in its bootloader, whatever the setup says.
BusModule::BusModule(BusModuleSetup setup)
    : setup_(std::move(setup)),
      kind_(RequestKindForCode(setup_.type)),
      reply_kind_(ReplyKindForCode(setup_.type)),
      address_(setup_.unaddressed ? kNoAddress : setup_.address),
      in_bootloader_(setup_.in_bootloader || setup_.unaddressed) {
  // The pages tracked run from the profile's first page to its last verified page, both clamped to
  // the pages the image fills. With 10 pages held, first page 2 and last verify 8, that gives 6
  // entries.
  if (kind_ == FrameKind::kWordSum) {
    const std::optional<ImageSizeClass> size = SizeClassFor(uint32_t(setup_.image.size() + 4));
    const int profile = size ? size->memory_profile : kNoProfile;
    const ProfilePages pages = PagesOfProfile(profile).value_or(ProfilePages{});
    const size_t pages_held = BlocksFor(setup_.image.size());
    first_page_ = std::min(size_t(pages.first_page), pages_held);
    held_.assign(std::clamp(size_t(pages.last_verify), first_page_, pages_held) - first_page_,
                 true);
    StartBootloader();
    // StartBootloader always sets in_bootloader_, so the setup's state is put back here. A module
    // set up in its application keeps a bootloader object but acts as an application.
    in_bootloader_ = setup_.in_bootloader;
    return;
  }
  // The memory is padded to whole blocks with kErased. Every block counts as held and none has
  // been named yet.
  const size_t blocks = MemoryBlocks(setup_);
  memory_ = setup_.image;
  memory_.resize(blocks * kBlockSize, kErased);
  held_.assign(blocks, true);
  named_.assign(blocks, 0);
  lost_once_.assign(blocks, false);
}

const std::vector<uint8_t>& BusModule::memory() const {
  // With a serial bootloader, the bootloader's flash is the module's memory.
  return bootloader_ ? bootloader_->flash() : memory_;
}

size_t BusModule::blocks_held() const {
  return size_t(std::count(held_.begin(), held_.end(), true));
}

bool BusModule::Holds(std::span<const uint8_t> image) const {
  // This is false unless the image is the original length and complete() holds. After that, only
  // the tracked span, from first_page_ for blocks() blocks, is compared. An empty span compares as
  // true.
  if (image.size() != setup_.image.size() || !complete()) return false;
  const std::vector<uint8_t>& mem = memory();
  const size_t from = first_page_ * kBlockSize;
  const size_t to = std::min({image.size(), mem.size(), (first_page_ + blocks()) * kBlockSize});
  return from >= to || std::equal(image.begin() + from, image.begin() + to, mem.begin() + from);
}

size_t BusModule::HeaderOffset() const {
  const size_t length = setup_.image.size();
  switch (setup_.block_kind) {
    case 1:
      // Block kind 1 keeps its header in the last kHeaderSize bytes. An image shorter than that
      // reads from 0.
      return length >= kHeaderSize ? length - kHeaderSize : 0;
    case 2:
      return kKindTwoHeader;
    default:
      break;
  }
  // Otherwise the size class of the image may place the header at a fixed offset. If it does not,
  // the last bytes are used as for kind 1.
  const std::optional<ImageSizeClass> size = SizeClassFor(uint32_t(length + 4));
  if (size && size->place == HeaderPlace::kAtOffset) return size->header_offset;
  return length >= kHeaderSize ? length - kHeaderSize : 0;
}

std::array<uint8_t, kHeaderSize> BusModule::Header() const {
  const std::vector<uint8_t>& mem = memory();
  // A serial bootloader reports the copy of the header that the program keeps.
  const size_t at = bootloader_ ? bootloader_->memory().header_offset() : HeaderOffset();
  std::array<uint8_t, kHeaderSize> header;
  // Bytes past the end of memory read as kErased.
  for (size_t i = 0; i < header.size(); ++i)
    header[i] = at + i < mem.size() ? mem[at + i] : kErased;
  return header;
}

std::array<uint8_t, 4> BusModule::Identifier() const {
  const std::vector<uint8_t>& mem = memory();
  const auto byte = [&mem](size_t at) { return at < mem.size() ? mem[at] : kErased; };
  const size_t length = setup_.image.size();
  if (!bootloader_ && setup_.block_kind == 1 && length >= kKindOneIdentifierFromEnd) {
    const size_t at = length - kKindOneIdentifierFromEnd;
    // Kind 1 keeps its identifier in order just before the header.
    return {byte(at), byte(at + 1), byte(at + 2), byte(at + 3)};
  }
  if (!bootloader_ && setup_.block_kind == 2) {
    const size_t at = kKindTwoIdentifier;
    // Kind 2 stores it reversed. The test image writes "AB12" as bytes 11, 10, 9, 8, so reading 11
    // down to 8 gives "AB12" back.
    return {byte(at + 3), byte(at + 2), byte(at + 1), byte(at)};
  }
  // The address families' firmware has none of its own: the last four bytes of its header.
  const std::array<uint8_t, kHeaderSize> header = Header();
  return {header[60], header[61], header[62], header[63]};
}

// ---- Hearing frames ---------------------------------------------------------------------------

DeviceReply BusModule::Hear(const ToolFrame& frame, bool broadcast, uint32_t now_ms,
                            const LineSettings& line) {
  // While the module is busy it neither hears nor counts any frame, and an empty payload is
  // likewise skipped.
  if (busy_ != Busy::kNo || frame.payload.empty()) return {};
  ++frames_heard_;
  if (frame.s_override) {
    // The tool's probe for a bootloader that sits at no address.
    if (!setup_.unaddressed || !in_bootloader_) return {};
    address_ = kProbedAddress;
    Bytes body = {kProbeLead[0],       kProbeLead[1], kProbeLead[2],
                  kProbeLead[3],       kProbeLetter,  uint8_t(setup_.type >> 8),
                  uint8_t(setup_.type)};
    const std::string version = FourCharacters(setup_.boot_version);
    body.insert(body.end(), version.begin(), version.end());
    body.resize(kProbeAnswerLength, 0x00);
    return Answer(std::move(body));
  }
  // Queries and the nudge are handled in any state, so an application answers FD. They are handled
  // before the bootloader check below.
  if (std::optional<DeviceReply> answer = QueryAnswer(frame, now_ms)) return *answer;
  if (!in_bootloader_ || address_ == kNoAddress) return {};
  // A serial bootloader takes only frames addressed to it. A broadcast that is not a query reaches
  // it and is dropped.
  if (bootloader_) return broadcast ? DeviceReply{} : OneByOne(frame, now_ms, line);
  return GroupCommand(frame, broadcast, now_ms);
}

std::optional<DeviceReply> BusModule::QueryAnswer(const ToolFrame& frame, uint32_t now_ms) {
  const Bytes& p = frame.payload;
  if (p.size() == 1 && p[0] == kNudge) {
    // Only an application starts its bootloader, and it is busy for boot_start_ms first. A module
    // already in its bootloader ignores the nudge. The nudge never gets an answer.
    if (!in_bootloader_) {
      BeBusy(Busy::kStarting, now_ms + setup_.boot_start_ms);
    }
    return DeviceReply{};
  }
  if (p.size() != kQueryLength ||
      (p[0] != kMaskQuery && p[0] != kBootMaskQuery && p[0] != kRangeQuery)) {
    return std::nullopt;
  }
  // A module at no address answers no query, so a range of 0..126 does not find it.
  if (address_ == kNoAddress) return DeviceReply{};
  // The words are the low and high bounds for a range, or the mask and value otherwise. For mask
  // 0x380 and value 0x080: 217 & 0x380 = 0x080, so 217 answers, while 5 & 0x380 = 0, so 5 does
  // not.
  const uint16_t first = uint16_t(p[1] << 8 | p[2]), second = uint16_t(p[3] << 8 | p[4]);
  bool answers;
  if (p[0] == kRangeQuery) {
    answers = first <= address_ && address_ <= second;
  } else {
    answers = (address_ & first) == second && (p[0] == kMaskQuery || in_bootloader_);
  }
  return answers ? Ack() : DeviceReply{};
}

DeviceReply BusModule::OneByOne(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) {
  // The identifier read is answered here from Identifier, not by the bootloader.
  if (frame.payload.size() == 1 && frame.payload[0] == kIdentifierRead) {
    const std::array<uint8_t, 4> id = Identifier();
    return Answer(DataBody(kIdentifierRead, id));
  }
  DeviceReply reply = bootloader_->AnswerFrame(frame, now_ms, line);
  // The bootloader's erases, writes and restart must be mirrored after every frame, or held_ and
  // the counters fall behind.
  FollowBootloader();
  if (reply.bytes.empty() && reply.later.empty()) return {};
  // The module's own delay is added both to the first bytes and to each later piece of the reply.
  reply.delay_ms += setup_.reply_delay_ms;
  for (LaterBytes& later : reply.later) later.delay_ms += setup_.reply_delay_ms;
  return Sent(std::move(reply));
}

void BusModule::FollowBootloader() {
  // This counts by the difference from the last look, so every new erase is counted. Any erase
  // marks every page missing until it is written again.
  const size_t erases = bootloader_->erases(0).size();
  if (erases > erases_seen_) {
    erases_ += int(erases - erases_seen_);
    erases_seen_ = erases;
    std::fill(held_.begin(), held_.end(), false);
  }
  const std::vector<SerialBootloader::PageWrite>& writes = bootloader_->writes();
  for (; writes_seen_ < writes.size(); ++writes_seen_) {
    const size_t page = size_t(writes[writes_seen_].page);
    // Pages outside the tracked window are ignored. The first test keeps the unsigned subtraction
    // from wrapping.
    if (page >= first_page_ && page - first_page_ < held_.size()) held_[page - first_page_] = true;
  }
  // One restart is counted per bootloader, because restarted_seen_ is cleared only when a new one
  // starts.
  if (bootloader_->restarted() && !restarted_seen_) {
    // Restarted into its application: from now on it hears the queries and the nudge only.
    restarted_seen_ = true;
    ++restarts_;
    in_bootloader_ = false;
  }
}

// Its bootloader runs (again): an address family's serial bootloader starts afresh from what its
// flash holds.
void BusModule::StartBootloader() {
  in_bootloader_ = true;
  if (kind_ != FrameKind::kWordSum) return;
  BootloaderSetup boot = FamilySetup::ForCode(setup_.type).bootloader;
  boot.type = setup_.type;
  const std::optional<ImageSizeClass> size = SizeClassFor(uint32_t(setup_.image.size() + 4));
  boot.profile = size ? size->memory_profile : kNoProfile;
  // A restarted bootloader starts from its current flash, so a firmware written earlier survives a
  // nudge.
  boot.flash = bootloader_ ? bootloader_->flash() : setup_.image;
  boot.block_kind = 0;
  boot.identity = {
      .form = IdentForm::kComplement, .version = setup_.boot_version, .type = setup_.type};
  bootloader_ = std::make_unique<SerialBootloader>(std::move(boot));
  Bytes signature(std::begin(kSignatureLead), std::end(kSignatureLead));
  signature.insert(signature.end(), setup_.signature.begin(), setup_.signature.end());
  signature.push_back(kSignatureEnd);
  bootloader_->set_signature_answer(std::move(signature));
  if (setup_.unstable_identity) {
    bootloader_->SetAlternateIdentity(Identity{.form = IdentForm::kComplement,
                                               .version = OtherVersion(setup_.boot_version),
                                               .type = setup_.type});
  }
  // A new bootloader has empty logs, so the positions FollowBootloader counts from start over.
  erases_seen_ = writes_seen_ = 0;
  restarted_seen_ = false;
}

void BusModule::BeBusy(Busy what, uint32_t until_ms) {
  busy_ = what;
  busy_until_ = until_ms;
}

void BusModule::Act(uint32_t now_ms) {
  // An empty deadline means the module is idle. Before the deadline nothing changes.
  if (!busy_until_ || *busy_until_ > now_ms) return;
  const Busy was = busy_;
  busy_ = Busy::kNo;
  busy_until_.reset();
  // Only a start ends in the bootloader. An erase or a restart just ends the busy spell.
  if (was == Busy::kStarting) StartBootloader();
}

// ---- The group families -----------------------------------------------------------------------

DeviceReply BusModule::GroupCommand(const ToolFrame& frame, bool broadcast, uint32_t now_ms) {
  const Bytes& p = frame.payload;
  const bool single = p.size() == 1;
  // Broadcasts reach the modules that were prepared for them.
  const bool armed = prepared_ || setup_.type == kConfirmingCode;
  const bool confirms = setup_.type == kConfirmingCode;
  // Reads, prepare and the missing-block query are answered only when addressed, whether the
  // module is armed or not.
  if (!broadcast) {
    if (single && p[0] == kIdentify) return Answer(IdentityAnswer());
    if (single && p[0] == kSignatureRead) {
      Bytes answer(std::begin(kSignatureLead), std::end(kSignatureLead));
      answer.insert(answer.end(), setup_.signature.begin(), setup_.signature.end());
      answer.push_back(kSignatureEnd);
      return Answer(DataBody(kSignatureRead, answer));
    }
    if (single && p[0] == kHeaderRead) {
      const std::array<uint8_t, kHeaderSize> header = Header();
      return Answer(DataBody(kHeaderRead, header));
    }
    if (single && p[0] == kIdentifierRead) {
      const std::array<uint8_t, 4> id = Identifier();
      return Answer(DataBody(kIdentifierRead, id));
    }
    if (std::ranges::equal(p, kPrepare)) {
      prepared_ = true;
      return Ack();
    }
    if (single && p[0] == kMissingQuery) {
      return setup_.mute_missing_query ? DeviceReply{} : MissingBlocks();
    }
  }
  // An unarmed module ignores erase, block writes and restart, whether they are addressed or
  // broadcast.
  if (!armed) return {};
  if (single && p[0] == kGroupErase) {
    // Only the first erase is missed. Since held_ stays full, the module then reports nothing
    // missing.
    if (setup_.miss_erase && !erase_missed_) {
      erase_missed_ = true;
      return {};
    }
    Erase();
    BeBusy(Busy::kErasing, now_ms + setup_.erase_ms);
    // The confirming module's '+' is delayed by erase_ms, so it arrives once the erase is done.
    // Meanwhile the module hears nothing.
    return confirms ? Ack(setup_.erase_ms) : DeviceReply{};
  }
  if (p.size() == kBlockWriteLength && p[0] == kBlockWrite) {
    WriteBlock(std::span(p).subspan(1));
    return confirms ? Ack() : DeviceReply{};
  }
  if (single && p[0] == kRestart) {
    if (setup_.miss_restart && !restart_missed_) {
      restart_missed_ = true;
      return {};
    }
    // A restart clears prepared_, so later broadcasts pass the module by. It gives no answer and
    // does not change in_bootloader_.
    ++restarts_;
    prepared_ = false;
    BeBusy(Busy::kRestarting, now_ms + setup_.restart_ms);
  }
  return {};
}

void BusModule::Erase() {
  ++erases_;
  std::fill(memory_.begin(), memory_.end(), kErased);
  // Clearing named_ and asked_again_ lets the counts of repeated requests start fresh after each
  // erase.
  std::fill(held_.begin(), held_.end(), false);
  std::fill(named_.begin(), named_.end(), 0);
  asked_again_.clear();
}

void BusModule::WriteBlock(std::span<const uint8_t> address_and_data) {
  // A 24-bit big-endian byte address. Block 8195 is sent as 10 01 80, which is 8195 × 128.
  const uint32_t at = uint32_t(address_and_data[0]) << 16 | uint32_t(address_and_data[1]) << 8 |
                      address_and_data[2];
  const size_t block = at / kBlockSize;
  // Writes that are unaligned or beyond the last block are dropped silently, and so are writes to
  // bad_block. Such a block stays missing.
  if (at % kBlockSize != 0 || block >= held_.size()) return;
  if (int(block) == setup_.bad_block) return;
  // Each listed block loses only its first write. The repeat of that write is taken.
  if (!lost_once_[block] && std::ranges::count(setup_.lose_blocks, int(block)) > 0) {
    lost_once_[block] = true;
    return;
  }
  ++block_writes_;
  // Programming only clears bits, as flash does.
  for (size_t i = 0; i < kBlockSize; ++i) memory_[at + i] &= address_and_data[3 + i];
  held_[block] = true;
}

DeviceReply BusModule::MissingBlocks() {
  const auto first = std::find(held_.begin(), held_.end(), false);
  // The answer is the first missing block as a big-endian word, then the length of the missing
  // run, all zero when nothing is missing. The run is capped by missing_run, clamped to 1..255.
  if (first == held_.end()) return Answer(DataBody(kMissingQuery, Bytes{0, 0, 0}));
  const size_t from = size_t(first - held_.begin());
  const size_t cap = size_t(std::clamp(setup_.missing_run, 1, 255));
  size_t count = 0;
  while (count < cap && from + count < held_.size() && !held_[from + count]) {
    // A block goes into asked_again_ once, the second time it is named.
    if (++named_[from + count] == 2) asked_again_.push_back(int(from + count));
    ++count;
  }
  return Answer(DataBody(kMissingQuery, Bytes{uint8_t(from >> 8), uint8_t(from), uint8_t(count)}));
}

Bytes BusModule::IdentityAnswer() {
  // The post-increment makes the first, third and later odd answers normal, and every second one
  // the alternate version.
  const bool second = setup_.unstable_identity && identities_given_++ % 2 == 1;
  const Identity identity{
      .form = IdentForm::kComplement,
      .version = second ? OtherVersion(setup_.boot_version) : setup_.boot_version,
      .type = setup_.type};
  Bytes answer = IdentificationAnswer(identity);
  // The 'S' kind reports the answer through its data header; the tool puts the 'V' back.
  if (reply_kind_ == FrameKind::kSCrc16)
    return SDataBody(kSFormVersion, std::span(answer).subspan(1));
  return answer;
}

// ---- Answers ----------------------------------------------------------------------------------

Bytes BusModule::DataBody(uint8_t code, std::span<const uint8_t> data) const {
  if (reply_kind_ == FrameKind::kSCrc16) {
    // The 'S' kind's header answer: the tool adds the byte after the header itself.
    return SDataBody(code == kHeaderRead ? kSFormWrite : code, data);
  }
  Bytes body(data.begin(), data.end());
  if (code == kHeaderRead) {
    uint8_t sum = 0;
    for (uint8_t b : data) sum = uint8_t(sum + b);
    // The header read gets an 8-bit sum appended, so 64 bytes become the 65 the tool reads.
    body.push_back(sum);
  }
  return body;
}

DeviceReply BusModule::Answer(Bytes body, uint32_t extra_delay_ms) {
  // The reply carries the current address, which is 127 after the probe.
  return Sent({.bytes = EncodeReply(reply_kind_, {.address = address_}, body),
               .delay_ms = setup_.reply_delay_ms + extra_delay_ms});
}

DeviceReply BusModule::Ack(uint32_t extra_delay_ms) {
  return Answer(AckBody(reply_kind_), extra_delay_ms);
}

DeviceReply BusModule::Sent(DeviceReply reply) {
  // Dropped answers count too. With drop_every 2 and silent_after 4, answers 1 and 3 arrive, 2 and
  // 4 are lost, and every answer after that is silent.
  if (setup_.silent_after > 0 && answers_ >= setup_.silent_after) return {};
  ++answers_;
  if (setup_.drop_every > 0 && answers_ % setup_.drop_every == 0) {
    ++answers_lost_;
    return {};
  }
  return reply;
}

}  // namespace isp::sim
