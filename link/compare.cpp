/*
 * Decides whether a device already holds the loaded image by asking it, page by page, for a
 * four-byte check (or, for identifier kinds, its four identifier bytes) and comparing that with
 * what the image implies. Compare_uP runs whole rounds: it sets the count, may decide at once from
 * the info text, then lets ComparePages walk the pages. ComparePages takes the expected bytes from
 * ExpectedCheck or ExpectedIdentifier and the answers from ReadAnswer or ExchangeIdentifier. All
 * of them share ctx.state: OpTimer as the running window and AbortFlag, which every loop checks
 * and which ends the comparison with false.
 */
#include "link/compare.h"

#include <algorithm>
#include <string>

#include "firmware/device_sets.h"
#include "link/bootloader_commands.h"
#include "link/check_functions.h"
#include "link/identification.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr uint16_t kCompareCount = 5;
constexpr int kWholeRounds = 8;  // whole comparisons started over for a silent device
constexpr int kInfoTextOffset = 64;
constexpr int kInfoTextLength = 64;
// A kHeaderAtEnd block carries its identifier this many bytes before the end of its block.
constexpr size_t kKindOneIdentifierBack = 72;
constexpr size_t kBlockTrailer = 4;  // the block is 4 bytes longer than the image
constexpr int kWaitTail = 200;  // a wait of N ms runs while OpTimer is at least this
constexpr uint32_t kIdentifierWaitMs = 3200;
constexpr uint32_t kIdentifierWaitLoneMs = 20000;
constexpr uint32_t kIdentifierWaitFirstMs = 4000;
constexpr uint32_t kIdentifierWaitLaterMs = 3000;
constexpr uint8_t kResultAttribute = 0;  // either answer is a normal result

enum class PagesOutcome { kSame, kNew, kSilent, kAborted };

uint8_t ByteAt(const CompareInput& in, size_t offset) {
  // Offsets past the image size or past the buffer read as zero, so a page running over the end is
  // zero-padded.
  if (offset >= in.image_size || offset >= in.image.size()) return 0;
  return in.image[offset];
}

void CopyPage(const CompareInput& in, int page, uint8_t (&out)[kPageSize]) {
  for (int i = 0; i < kPageSize; ++i) out[i] = ByteAt(in, size_t(page) * kPageSize + i);
}

std::string RunSuffix(const CompareInput& in) {
  // A lone device gets no suffix; the third device of five gets " 3/5".
  if (in.run_devices <= 1) return "";
  return " " + std::to_string(in.run_position) + "/" + std::to_string(in.run_devices);
}

// Reads up to `count` payload bytes, each within its own window of `window_ms`.
int ReadAnswer(EngineContext& ctx, uint8_t* out, int count, uint32_t window_ms) {
  int got = 0;
  while (got < count && !ctx.state.AbortFlag) {
    // Each byte gets a fresh window of its own, not a share of one window for the whole answer.
    ctx.state.OpTimer = window_ms;
    bool arrived = false;
    while (ctx.state.OpTimer >= kWaitTail && !ctx.state.AbortFlag) {
      if (ctx.link.LinkReadByte(&out[got])) {
        arrived = true;
        break;
      }
      ctx.link.LinkIdle();
    }
    // A window that passes in silence ends the read, and the caller sees fewer than count bytes.
    if (!arrived) break;
    ++got;
  }
  // The timer is cleared only when no abort happened; an abort leaves it as it stood.
  if (!ctx.state.AbortFlag) ctx.state.OpTimer = 0;
  return got;
}

struct Expected {
  uint8_t bytes[4] = {};
  bool pair = false;  // only the first two bytes are compared; the others are their complements
};

Expected ExpectedCheck(const CompareInput& in, const ProfilePages& pages,
                       const PageAddressing& addressing, int page, bool verify) {
  Expected e;
  uint8_t bytes[kPageSize];
  // The table is used only for pages below table_end, and not when verifying a profile marked
  // computed_on_verify; those pages get a check computed over the image bytes instead.
  const bool table = pages.check == PageCheckSource::kTable && page < pages.table_end &&
                     !(verify && ProfileRow(in.memory_profile).computed_on_verify);
  if (table) {
    const size_t at = pages.table_base + 4 * size_t(page);
    // Four table bytes per page, reversed: expected byte 0 is the byte at at + 3.
    for (int i = 0; i < 4; ++i) e.bytes[i] = ByteAt(in, at + 3 - i);
    return e;
  }
  CopyPage(in, page, bytes);
  if (pages.check == PageCheckSource::kTwoByte) {
    // Two-byte profiles expect x and y and then their complements; only x and y are compared
    // later.
    e.pair = true;
    PagePairCheck(bytes, &e.bytes[0], &e.bytes[1]);
    e.bytes[2] = uint8_t(~e.bytes[0]);
    e.bytes[3] = uint8_t(~e.bytes[1]);
    return e;
  }
  // The seed is the page's start offset plus sum_seed_offset, so page 2 with an offset of 0 starts
  // from 2 * kPageSize; the sum is expected most significant byte first.
  const uint32_t seed = uint32_t(page * kPageSize + addressing.sum_seed_offset);
  const uint32_t r = PageSum32(bytes, seed);
  for (int i = 0; i < 4; ++i) e.bytes[i] = uint8_t(r >> (24 - 8 * i));
  return e;
}

uint32_t IdentifierWaitMs(const CompareInput& in) {
  // 3200 ms for devices that are not panels, 20000 ms for a lone panel, and in a run 4000 ms for
  // the first panel and 3000 ms for each later one.
  if (!in.device().expander_panel) return kIdentifierWaitMs;
  if (in.run_devices <= 1) return kIdentifierWaitLoneMs;
  return in.run_position <= 1 ? kIdentifierWaitFirstMs : kIdentifierWaitLaterMs;
}

// Sends 'I' and collects the 4 identifier bytes; the number of bytes taken.
int ExchangeIdentifier(EngineContext& ctx, const CompareInput& in, int relay, uint8_t* out) {
  const uint8_t command[] = {kIdentifierReadCommand};
  ctx.link.LinkSendCommand(command, relay);
  const uint32_t wait = IdentifierWaitMs(in);
  ctx.state.OpTimer = wait;
  int got = 0;
  while (got < 4 && ctx.state.OpTimer >= kWaitTail && !ctx.state.AbortFlag) {
    if (ctx.link.LinkReadByte(&out[got])) {
      ++got;
      continue;
    }
    ctx.link.LinkIdle();
    // Progress shows the time gone, wait minus what remains on the timer, held at zero or above.
    ctx.status.ZQprogress(int(wait - std::min(wait, ctx.state.OpTimer)), int(wait), 1);
  }
  if (!ctx.state.AbortFlag) ctx.state.OpTimer = 0;
  // The panels of this family answer other requests in between; only an 'I' reply counts.
  if (in.device().expander_panel && ctx.state.LastReplyCode != kIdentifierReadCommand) return 0;
  return got;
}

Expected ExpectedIdentifier(const CompareInput& in) {
  Expected e;
  if (in.block_kind == BlockKind::kHeaderAtEnd) {
    // The block is image_size + 4 bytes long, so the identifier starts at image_size - 68.
    const size_t at = in.image_size + kBlockTrailer - kKindOneIdentifierBack;
    for (int i = 0; i < 4; ++i) e.bytes[i] = ByteAt(in, at + i);
  } else {
    const size_t header = size_t(in.device_index) * kPageSize;
    // The identifier is bytes 8 to 11 of the header page at device_index, reversed: expected byte
    // 0 is header byte 11.
    for (int i = 0; i < 4; ++i) e.bytes[i] = ByteAt(in, header + 11 - i);
  }
  return e;
}

bool InfoTextDiffers(const CompareInput& in) {
  const size_t at = size_t(in.device_index) * kPageSize + kInfoTextOffset;
  for (int i = 0; i < kInfoTextLength; ++i) {
    // Device info shorter than the 64 text bytes is compared as if padded with zeros.
    const uint8_t device = i < int(in.device_info.size()) ? in.device_info[i] : 0;
    if (device != ByteAt(in, at + i)) return true;
  }
  return false;
}

PagesOutcome ComparePages(EngineContext& ctx, const CompareInput& in, bool verify, int relay) {
  const ProfilePages pages = PagesOfProfile(in.memory_profile).value();
  const PageAddressing addressing = AddressingOfProfile(in.memory_profile).value();
  const PageRange uncompared = ProfileRow(in.memory_profile).uncompared;
  const bool by_identifier =
      in.block_kind == BlockKind::kHeaderAtEnd || in.block_kind == BlockKind::kDeviceLayout;
  int first = pages.first_page;
  int last = verify ? pages.last_verify : pages.last_compare;
  const DeviceRecord& device = in.device();
  if (device.memory.checks_from_page_24) first = 24;
  // Identifier kinds make a single pass (q = 0) that compares the identifier instead of any page.
  if (by_identifier) first = 0, last = 1;
  const bool pair_profile = pages.check == PageCheckSource::kTwoByte;

  for (int q = first; q < last; ++q) {
    // Pages in the uncompared range are skipped only when comparing, never when verifying.
    if (!by_identifier && !verify && uncompared.contains(q)) continue;
    const Expected expected =
        by_identifier ? ExpectedIdentifier(in) : ExpectedCheck(in, pages, addressing, q, verify);
    int tries = 0, mismatches = 0;
    for (;;) {
      if (ctx.state.AbortFlag) return PagesOutcome::kAborted;
      uint8_t answer[4] = {};
      int got;
      if (by_identifier) {
        got = ExchangeIdentifier(ctx, in, relay, answer);
      } else {
        const PageRequest request = BuildPageRequest(in.memory_profile, q, verify, in.device_type);
        ctx.link.LinkSendCommand(std::span<const uint8_t>(request.bytes, request.length),
                                 request.relay);
        got = ReadAnswer(ctx, answer, 4, kCheckByteWindowMs);
      }
      if (ctx.state.AbortFlag) return PagesOutcome::kAborted;
      bool valid = got == 4;
      if (valid && pair_profile && !by_identifier) {
        // A pair answer counts as valid only if bytes 2 and 3 are the complements of bytes 0 and
        // 1.
        valid = answer[2] == uint8_t(~answer[0]) && answer[3] == uint8_t(~answer[1]);
      }
      if (!valid) {
        // An invalid answer settles the line and restarts the scrambled session before the same
        // page is asked again; kCheckTries invalid answers in a row end the page as silent.
        ctx.link.LinkSettle();
        ScrambleSessionStart(ctx);
        if (++tries == kCheckTries) return PagesOutcome::kSilent;
        continue;
      }
      // A valid answer clears the invalid count, so mismatches never count toward kCheckTries.
      tries = 0;
      const int compared = expected.pair ? 2 : 4;
      bool match = std::equal(answer, answer + compared, expected.bytes);
      // When comparing, page 127 of devices marked page_127_matches is taken as matching whatever
      // it answers.
      if (!verify && q == kPage127 && device.memory.page_127_matches) match = true;
      if (match) break;
      // A later device of a panel run answers only once; a wrong identifier is final.
      const bool no_repeat = by_identifier && device.expander_panel && in.run_position > 1;
      // kMismatchLimit mismatched valid answers on one page mean the device holds something new.
      if (++mismatches == kMismatchLimit || no_repeat) return PagesOutcome::kNew;
    }
    if (!by_identifier) ctx.status.ZQprogress(q, last - 1, 1);
  }
  return PagesOutcome::kSame;
}

bool Finish(EngineContext& ctx, bool same, bool report) {
  if (report) {
    if (same) {
      ctx.status.ZQstatus("the same", 0, kResultAttribute);
    } else {
      ctx.status.ZQstatus("new", 4, kResultAttribute);
    }
  }
  return same;
}

}  // namespace

uint32_t PageSum32(std::span<const uint8_t, kPageSize> page, uint32_t seed) {
  uint32_t r = seed;
  for (int i = 0; i < kPageSize; ++i) {
    r += page[i];
    // Each byte is added, bits 7 to 14 are XORed in three places lower, i mod 7 is added, and the
    // word rotates left by one.
    r ^= (r & 0x7F80u) >> 3;
    r += uint32_t(i % 7);
    r = (r << 1) | (r >> 31);
  }
  return r;
}

void PagePairCheck(std::span<const uint8_t, kPageSize> page, uint8_t* x, uint8_t* y) {
  StuffedCheck check;
  // The pair check starts from its own values, not from the stuffed-frame start that StuffedCheck
  // holds by default.
  check.x = kPairCheckXStart;
  check.y = kPairCheckYStart;
  for (uint8_t b : page) check.Step(b);
  *x = check.x;
  *y = check.y;
}

PageRequest BuildPageRequest(int profile, int page, bool verify, uint16_t device_type) {
  PageRequest request;
  // A profile with no addressing row falls back to default addressing instead of failing.
  const PageAddressing a = AddressingOfProfile(profile).value_or(PageAddressing{});
  const PageAddress address = EncodePageAddress(a, page);
  request.relay = address.relay;
  bool letter_c = false;
  switch (a.letter) {
    case CheckLetter::kByDevice:
      // 'C' goes out only when verifying a device whose record says it writes to memory.
      letter_c = verify && DeviceRecordFor(device_type).memory.writes_to_memory;
      break;
    case CheckLetter::kAlwaysL:
      break;
    case CheckLetter::kComputedIsC:
      // 'C' on verify and for every page from the end of the check table on; 'L' for the pages the
      // table covers.
      letter_c = verify || page >= ProfileRow(profile).checks.table_end;
      break;
  }
  request.bytes[0] = letter_c ? kComputedCheckCommand : kPageCheckCommand;
  std::copy(address.bytes, address.bytes + address.length, request.bytes + 1);
  // The letter byte, then the encoded address bytes.
  request.length = uint8_t(1 + address.length);
  return request;
}

bool Compare_uP(EngineContext& ctx, const CompareInput& in, bool verify, bool report, int relay) {
  // A profile with no page row fails at once, with no status shown.
  if (!PagesOfProfile(in.memory_profile)) return false;
  for (int round = 1;; ++round) {
    if (ctx.state.AbortFlag) return false;
    if (round > kWholeRounds) {
      // A device that never gives a valid answer would keep an unattended run here for ever:
      // after this many whole rounds the comparison ends as a time-out does.
      ctx.state.OpTimer = 0;
      ctx.state.AbortFlag = true;
      return false;
    }
    ctx.status.ZQadd(std::string(verify ? "Verifying" : "Comparing") + RunSuffix(in));
    // The count command goes out again at the start of each round.
    IspSetCount(ctx, kCompareCount);
    if (ctx.state.AbortFlag) return false;
    // For device-layout blocks a different info text means new without asking for any page, but
    // only when comparing.
    if (in.block_kind == BlockKind::kDeviceLayout && !verify && InfoTextDiffers(in)) {
      return Finish(ctx, false, report);
    }
    switch (ComparePages(ctx, in, verify, relay)) {
      case PagesOutcome::kSame:
        return Finish(ctx, true, report);
      case PagesOutcome::kNew:
        return Finish(ctx, false, report);
      case PagesOutcome::kAborted:
        return false;
      case PagesOutcome::kSilent:
        // The invalid answer that ended the page has settled the line and restarted the session.
        break;
    }
  }
}

}  // namespace isp
