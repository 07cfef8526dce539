// Everything the program knows of a memory profile, in one row per profile: the image that selects
// it, how its pages are checked and named, how it is written and closed, which option registers
// its chips carry and the family group that chooses the bootloader's waits and wording. Every
// decision that depends on the profile reads its row; no other place compares profile numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "firmware/memory_profiles.h"
#include "firmware/size_classes.h"

namespace isp {

// The key pairs that unlock a chip's flash through the bootloader (its published flash key
// registers), each two commands sent one after the other.
enum class UnlockPair : uint8_t { kNone, kA, kB, kC, kD, kE };

// What closes the memory after a good attempt.
enum class ClosingCommand : uint8_t {
  kNone,
  kTwo,       // the single character '2'
  kModeExit,  // the five bytes 'M' 'R' 74 'G' 'Y'
  kKeyBlock,  // the key block, one command of nine bytes
};

// The option kinds: how the option registers of a profile's chips are read and written. A device
// type may still have none of its profile's kind.
enum class OptionKind : uint8_t { kNone, kPairedByte, kThreeByte, kSixByte, kAcknowledged };

// How a paired-byte answer carries the option bytes.
enum class OptionBytesForm : uint8_t {
  kPairs,       // 7 bytes, each followed by its complement
  kShortPairs,  // as kPairs, of which only the first 5 pairs are compared
  kPlain,       // 7 plain bytes
};

struct OptionFacts {
  OptionKind kind = OptionKind::kNone;
  // kPairedByte: the form of the answer and the image offset of the 7 expected bytes.
  OptionBytesForm form = OptionBytesForm::kPairs;
  uint32_t expected_offset = 0;
  // kThreeByte: the values the three registers must hold.
  std::array<uint8_t, 3> three_bytes{};
};

// The step of the blank-check position: what each '.' adds to it.
struct BlankSteps {
  int step = 0;
  // Devices with two modules: the step while the first and while the second module is checked;
  // 0 when the step does not depend on the module.
  int first_module = 0;
  int second_module = 0;
};

// Pages [first, last] of a range.
struct PageRange {
  int first = 0;
  int last = -1;
  bool contains(int page) const { return page >= first && page <= last; }
};

struct MemoryProfileRow {
  int profile = kNoProfile;  // 1..kMaxProfile; kNoProfile for the legacy 32 KiB image
  // The image without a profile: its size class names no profile.
  bool without_profile = false;

  // The image: its block size N (image length + 4) selects the profile, and its header lies here.
  uint32_t block_size = 0;
  HeaderPlace header_place = HeaderPlace::kAtOffset;
  uint32_t header_offset = 0;  // for HeaderPlace::kAtOffset

  // The bootloader's family group (1..5; 0 for none): chooses time-outs, commands and wording.
  int family_group = 0;

  // The first page compared, verified and written.
  int first_page = 0;
  // Comparing and verifying: which pages are checked, where their check values come from and
  // how a page check request names its page.
  PageChecks checks{};
  PageAddressing addressing{};
  // Every verified page is checked by the computed sum, and asked with the computing letter.
  bool computed_on_verify = false;
  // Pages the comparison leaves out (they are not part of the compared firmware).
  PageRange uncompared{};
  // A memory in two modules.
  std::optional<SecondModule> second_module{};

  // Programming.
  int pages = 0;             // W: pages [first_page, pages) are written
  bool every_page = false;   // blank pages (all FF) are written too
  int erase_passes = 1;      // the erase command is sent this many times
  bool names_whole_memory = false;  // the erase and the blank check name the whole memory
  BlankSteps blank{};
  UnlockPair unlock = UnlockPair::kNone;
  ClosingCommand closing = ClosingCommand::kNone;

  OptionFacts options{};
};

// Every row, in profile order (row i is profile i).
std::span<const MemoryProfileRow> MemoryProfileRows();

// The row of `profile` (kNoProfile: the image without a profile); null for a number that is no
// profile.
const MemoryProfileRow* MemoryProfileRowOf(int profile);

// The row of `profile`; for a number that is no profile, a row that holds no fact (no pages, no
// option kind, no family group).
const MemoryProfileRow& ProfileRow(int profile);

// The blank-check step of a device with `modules` modules while module `relay` is checked.
int BlankCheckStep(const MemoryProfileRow& row, int modules, int relay);

}  // namespace isp
