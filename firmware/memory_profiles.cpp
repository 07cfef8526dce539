/*
 * Answers per-profile questions from the memory profile table and turns a page number into the
 * address bytes a device request carries. PagesOfProfile and AddressingOfProfile copy parts of one
 * table row. WriteAddressingOfProfile and ImagePageOfCheck adjust them for a memory split over two
 * modules, and EncodePageAddress applies either addressing to a page.
 */
#include "firmware/memory_profiles.h"

#include "firmware/memory_profile_table.h"

namespace isp {

std::optional<ProfilePages> PagesOfProfile(int profile) {
  const MemoryProfileRow* row = MemoryProfileRowOf(profile);
  if (row == nullptr) return std::nullopt;
  ProfilePages pages;
  // Assigns the whole PageChecks base at once, so every check field of the row is copied in one
  // step.
  static_cast<PageChecks&>(pages) = row->checks;
  pages.profile = row->profile;
  pages.first_page = row->first_page;
  return pages;
}

std::optional<PageAddressing> AddressingOfProfile(int profile) {
  const MemoryProfileRow* row = MemoryProfileRowOf(profile);
  if (row == nullptr) return std::nullopt;
  return row->addressing;
}

std::optional<SecondModule> SecondModuleOfProfile(int profile) {
  return ProfileRow(profile).second_module;
}

std::optional<PageAddressing> WriteAddressingOfProfile(int profile) {
  std::optional<PageAddressing> a = AddressingOfProfile(profile);
  if (const std::optional<SecondModule> second = SecondModuleOfProfile(profile); a && second) {
    // Pages from first_image_page on take the upper rule, and their upper offset replaces the
    // profile's own offset, so page first_image_page encodes to address 0 through relay 1.
    a->split_after = second->first_image_page - 1;
    a->upper_offset = -second->first_image_page * kPageSize;
    a->upper_relay = 1;
  }
  return a;
}

int ImagePageOfCheck(int profile, int q) {
  const std::optional<SecondModule> second = SecondModuleOfProfile(profile);
  if (!second || q < second->first_check) return q;
  // E.g. q = first_check + 2 asks for image page first_image_page + 2.
  return second->first_image_page + (q - second->first_check);
}

PageAddress EncodePageAddress(const PageAddressing& a, int page) {
  PageAddress out;
  const bool upper = page > a.split_after;
  // E.g. page 3 with offset 0 gives 384, which kBe24 writes as 00 01 80.
  const uint32_t address = uint32_t(page * kPageSize + (upper ? a.upper_offset : a.offset));
  out.relay = upper ? a.upper_relay : 0;
  switch (a.form) {
    case AddressForm::kBe24:
      out.bytes[0] = uint8_t(address >> 16);
      out.bytes[1] = uint8_t(address >> 8);
      out.bytes[2] = uint8_t(address);
      out.length = 3;
      break;
    case AddressForm::kLe24:
      out.bytes[0] = uint8_t(address);
      out.bytes[1] = uint8_t(address >> 8);
      out.bytes[2] = uint8_t(address >> 16);
      out.length = 3;
      break;
    case AddressForm::kLe16:
      out.bytes[0] = uint8_t(address);
      out.bytes[1] = uint8_t(address >> 8);
      out.length = 2;
      break;
  }
  return out;
}

}  // namespace isp
