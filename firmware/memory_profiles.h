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

struct ProfilePages {
  int profile;            // 1..34, 0 for the image without a profile
  int first_page;         // first page compared and verified
  int last_compare;       // pages [first_page, last_compare) are compared
  int last_verify;        // pages [first_page, last_verify) are verified
  PageCheckSource check;  // the source of the pages below table_end
  uint32_t table_base;    // kTable: image offset of entry 0
  int table_end;          // kTable: pages at or above this are checked by the computed 32-bit sum
};

// The page layout of a memory profile; nothing for a number that is no profile.
std::optional<ProfilePages> PagesOfProfile(int profile);

}  // namespace isp
