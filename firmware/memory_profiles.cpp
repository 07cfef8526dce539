#include "firmware/memory_profiles.h"

#include <array>
#include <climits>

namespace isp {
namespace {

constexpr PageCheckSource kTable = PageCheckSource::kTable;
constexpr PageCheckSource kSum32 = PageCheckSource::kComputed32;
constexpr PageCheckSource kPair = PageCheckSource::kTwoByte;
constexpr int kAll = INT_MAX;

// profile, first page, last page compared, last page verified, source, table base, table end
constexpr std::array<ProfilePages, 35> kProfiles{{
    {0, 0, 256, 256, kPair, 0, 0},
    {1, 0, 192, 192, kTable, 0x6080, kAll},
    {2, 0, 224, 224, kTable, 0x7000, kAll},
    {3, 0, 416, 416, kTable, 0xD000, kAll},
    {4, 0, 448, 448, kTable, 0xE000, kAll},
    {5, 0, 480, 480, kTable, 0xF000, kAll},
    {6, 0, 896, 896, kTable, 0x1C000, kAll},
    {7, 0, 912, 912, kTable, 0x1C800, kAll},
    {8, 0, 960, 960, kPair, 0, 0},
    {9, 0, 1888, 1920, kTable, 0x3C000, kAll},
    // Compared pages up to 1983 read the table; the rest, and every verified page, is computed.
    {10, 0, 8599, 8599, kTable, 0x10CB60, 1984},
    {11, 0, 1984, 1984, kTable, 0x3E000, kAll},
    {12, 0, 1984, 1985, kTable, 0x3E080, kAll},
    {13, 0, 10048, 10048, kTable, 0x13A100, kAll},
    {14, 0, 3936, 3968, kTable, 0x7C000, kAll},
    {15, 0, 4032, 4032, kTable, 0x7E000, kAll},
    {16, 0, 7936, 7968, kTable, 0xF9000, kAll},
    {17, 0, 7936, 7968, kTable, 0xF9000, kAll},
    {18, 0, 8064, 8064, kTable, 0xFC000, kAll},
    {19, 0, 8064, 8096, kTable, 0xFD000, kAll},
    {20, 0, 16256, 16256, kTable, 0x1FC000, kAll},
    {21, 0, 9500, 9600, kTable, 0x12C000, 9500},
    {22, 0, 50, 50, kSum32, 0, 0},
    {23, 20, 64, 64, kTable, 0x2000, kAll},
    {24, 20, 256, 256, kTable, 0x8400, kAll},
    {25, 0, 800, 800, kTable, 0x19000, kAll},
    {26, 0, 1000, 1000, kTable, 0x1F400, kAll},
    {27, 20, 1040, 1040, kTable, 0x20800, kAll},
    {28, 20, 256, 256, kTable, 0x8000, kAll},
    {29, 20, 512, 512, kTable, 0x10000, kAll},
    {30, 20, 1024, 1024, kTable, 0x20000, kAll},
    {31, 0, 4096, 4096, kPair, 0, 0},
    {32, 0, 448, 448, kPair, 0, 0},
    {33, 0, 224, 224, kPair, 0, 0},
    {34, 0, 512, 512, kPair, 0, 0},
}};

// Profile 13: the first module takes pages 0 to 1984, the second the 8065 pages from 1985 on;
// the comparison's 10048 checks are 1984 of the first module and 8064 of the second, the table
// ending where the header starts.
constexpr int kTwoModuleProfile = 13;
constexpr SecondModule kSecondModule{.first_image_page = 1985, .first_check = 1984};

}  // namespace

std::optional<SecondModule> SecondModuleOfProfile(int profile) {
  if (profile != kTwoModuleProfile) return std::nullopt;
  return kSecondModule;
}

std::optional<PageAddressing> WriteAddressingOfProfile(int profile) {
  std::optional<PageAddressing> a = AddressingOfProfile(profile);
  if (const std::optional<SecondModule> second = SecondModuleOfProfile(profile); a && second) {
    a->split_after = second->first_image_page - 1;
    a->upper_offset = -second->first_image_page * kPageSize;
    a->upper_relay = 1;
  }
  return a;
}

int ImagePageOfCheck(int profile, int q) {
  const std::optional<SecondModule> second = SecondModuleOfProfile(profile);
  if (!second || q < second->first_check) return q;
  return second->first_image_page + (q - second->first_check);
}

std::optional<PageAddressing> AddressingOfProfile(int profile) {
  if (profile < 0 || profile >= int(kProfiles.size())) return std::nullopt;
  PageAddressing a;
  switch (profile) {
    case 0:
    case 34:
      a.form = AddressForm::kLe16;
      break;
    case 8:
    case 31:
      a.form = AddressForm::kLe24;
      break;
    case 32:
      a.form = AddressForm::kLe16;
      a.offset = 0x1000;
      break;
    case 33:
      a.form = AddressForm::kLe16;
      a.offset = 0x8000;
      break;
    case 10:
      a.letter = CheckLetter::kComputedIsC;
      break;
    case 13:
      // The checks from 1984 on ask the second module for its page q - 1984 (image page
      // q + 1: see kSecondModule).
      a.split_after = kSecondModule.first_check - 1;
      a.upper_offset = -kSecondModule.first_check * kPageSize;
      a.upper_relay = 1;
      a.letter = CheckLetter::kAlwaysL;
      break;
    case 21:
      a.sum_seed_offset = -0x124600;
      break;
    case 22:
      a.offset = 0x8700;
      a.sum_seed_offset = 0x8700;
      break;
    case 23:
      a.offset = 0x8000;
      break;
    case 24:
      a.offset = 0x8000;
      a.split_after = 255;
      a.upper_offset = -0x4000;
      break;
    case 25:
      a.offset = 0x9000;
      break;
    case 26:
      a.offset = 0x8C00;
      break;
    case 27:
    case 28:
    case 29:
    case 30:
      a.offset = 0x8000;
      a.split_after = 1023;
      a.upper_offset = -0x1C000;
      break;
    default:
      break;
  }
  return a;
}

PageAddress EncodePageAddress(const PageAddressing& a, int page) {
  PageAddress out;
  const bool upper = page > a.split_after;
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

std::optional<ProfilePages> PagesOfProfile(int profile) {
  if (profile < 0 || profile >= int(kProfiles.size())) return std::nullopt;
  return kProfiles[profile];
}

}  // namespace isp
