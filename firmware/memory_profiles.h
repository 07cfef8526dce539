// Where the check value of each 128-byte page of an image comes from, by memory profile: a check
// table carried inside the image, or a value computed from the page bytes.
#pragma once

#include <cstdint>
#include <optional>

namespace isp {

inline constexpr int kPageSize = 128;

enum class PageCheckSource : uint8_t {
  kTable,       // 32-bit little-endian entries at table_base + 4 * page
  kComputed32,  // the 32-bit rotating sum with a seed
  kTwoByte,     // the stuffed-frame check pair with its complements
};

// Which pages a comparison and a verification check, and where each check value comes from.
struct PageChecks {
  int last_compare = 0;   // pages [first page, last_compare) are compared
  int last_verify = 0;    // pages [first page, last_verify) are verified
  PageCheckSource check = PageCheckSource::kTable;  // the source of the pages below table_end
  uint32_t table_base = 0;  // kTable: image offset of entry 0
  int table_end = 0;  // kTable: pages at or above this are checked by the computed 32-bit sum
};

// The page checks of a profile from its first page on.
struct ProfilePages : PageChecks {
  int profile = 0;     // 1..34, 0 for the image without a profile
  int first_page = 0;  // first page compared and verified
};

// The page layout of a memory profile (its row's checks); nothing for a number that is no
// profile.
std::optional<ProfilePages> PagesOfProfile(int profile);

// How a page check request names its page: the byte address A = page * 128, moved by an offset,
// in one of three byte orders.
enum class AddressForm : uint8_t {
  kBe24,  // 3 bytes, most significant first
  kLe16,  // 2 bytes, least significant first
  kLe24,  // 3 bytes, least significant first
};

// Which command letter asks for a page check.
enum class CheckLetter : uint8_t {
  kByDevice,     // 'C' when verifying a device of the memory-write set, else 'L'
  kAlwaysL,      // 'L' whatever the phase and the device
  kComputedIsC,  // 'C' for the computed pages and when verifying, else 'L'
};

struct PageAddressing {
  AddressForm form = AddressForm::kBe24;
  int32_t offset = 0;            // added to A
  int split_after = 0x7FFFFFFF;  // pages above this use the upper rule below
  int32_t upper_offset = 0;      // added to A for the upper pages
  int upper_relay = 0;           // the relay the upper pages are asked through
  CheckLetter letter = CheckLetter::kByDevice;
  int32_t sum_seed_offset = 0;  // the computed 32-bit sum of a page starts at A + this
};

// The request addressing of a memory profile; nothing for a number that is no profile.
std::optional<PageAddressing> AddressingOfProfile(int profile);

// A memory in two modules: the first module holds the image pages below
// `first_image_page`, the second the image pages from there on, counted from its own page 0 and
// reached through relay 1. The comparison leaves out the last page of each module: its checks
// from `first_check` on ask for the second module's page q - first_check.
struct SecondModule {
  int first_image_page;
  int first_check;
};
std::optional<SecondModule> SecondModuleOfProfile(int profile);

// How a page write names image page p: as the page checks name page p, except in a memory of two
// modules, whose writes follow the modules' own pages.
std::optional<PageAddressing> WriteAddressingOfProfile(int profile);

// The image page whose check the page check q of `profile` asks for: q, except past the first
// module of a memory of two modules.
int ImagePageOfCheck(int profile, int q);

// A page as a device's memory names it: the address bytes that follow a page check letter or a
// page write command, and the module relay the page is reached through.
struct PageAddress {
  uint8_t bytes[3] = {};
  uint8_t length = 0;
  int relay = 0;
};
PageAddress EncodePageAddress(const PageAddressing& addressing, int page);

}  // namespace isp
