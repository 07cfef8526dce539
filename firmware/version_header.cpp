// Decoding of identification headers (formats 1..6) and of legacy images into version texts.
//
// Bytes are numbered H1..H64 in the comments and layouts below; H1 is the format number.
#include "firmware/version_header.h"

#include <algorithm>
#include <cstddef>

namespace isp {
namespace {

// Where a format keeps the device-type code and the language.
enum class TypeAt { kNone, kH2, kH3H4 };
// kText means the format has no language byte: DecodeHeader starts from kLanguageNotGiven and
// looks for a language name in the decoded text.
enum class LanguageAt { kNone, kText, kH2, kH51 };

// The fixed bytes of a format from H2 on, one character per byte:
//   'd' a digit, '.' ' ' '-' that byte itself, '*' not checked (type, language).
// A name of 32 printable bytes (32 or more) follows in formats 3..6; formats 3, 4 and 5 also
// accept a 0 in its last byte and read it as a space.
struct HeaderFormat {
  // Each layout character checks one byte from H2 on, so layout[i] checks H[i + 2]; the name, when
  // present, starts right after the layout.
  std::string_view layout;
  bool has_name;
  bool name_may_end_in_zero;
  int sum_first;  // the sum covers H[sum_first]..H[sum_last], modulo 256
  int sum_last;
  int sum_at;         // the byte that holds the sum
  bool sum_adds_h51;  // format 4: the check byte also adds the language byte H51
  int text_first;     // the text is H[text_first]..H[text_last]; 0: the format-6 form
  int text_last;
  TypeAt type;
  LanguageAt language;
};

// Indexed by the format number; row 0 is unused.
constexpr HeaderFormat kFormats[] = {
    {},
    {.layout = "d.dd",
     .has_name = false,
     .name_may_end_in_zero = false,
     .sum_first = 2,
     .sum_last = 5,
     .sum_at = 6,
     .sum_adds_h51 = false,
     .text_first = 2,
     .text_last = 5,
     .type = TypeAt::kNone,
     .language = LanguageAt::kNone},
    {.layout = "d.dd dddd-dd-dd",
     .has_name = false,
     .name_may_end_in_zero = false,
     .sum_first = 2,
     .sum_last = 16,
     .sum_at = 17,
     .sum_adds_h51 = false,
     .text_first = 2,
     .text_last = 16,
     .type = TypeAt::kNone,
     .language = LanguageAt::kNone},
    {.layout = "*d.dd dddd-dd-dd ",
     .has_name = true,
     .name_may_end_in_zero = true,
     .sum_first = 2,
     .sum_last = 18,
     .sum_at = 51,
     .sum_adds_h51 = false,
     .text_first = 3,
     .text_last = 50,
     .type = TypeAt::kH2,
     .language = LanguageAt::kText},
    {.layout = "*d.dd dddd-dd-dd ",
     .has_name = true,
     .name_may_end_in_zero = true,
     .sum_first = 2,
     .sum_last = 18,
     .sum_at = 52,
     .sum_adds_h51 = true,
     .text_first = 3,
     .text_last = 50,
     .type = TypeAt::kH2,
     .language = LanguageAt::kH51},
    {.layout = "***d.dd dddd-dd-dd ",
     .has_name = true,
     .name_may_end_in_zero = true,
     .sum_first = 1,
     .sum_last = 20,
     .sum_at = 53,
     .sum_adds_h51 = false,
     .text_first = 5,
     .text_last = 52,
     .type = TypeAt::kH3H4,
     .language = LanguageAt::kH2},
    {.layout = "***dddddddddddddd",
     .has_name = true,
     .name_may_end_in_zero = false,
     .sum_first = 1,
     .sum_last = 18,
     .sum_at = 51,
     .sum_adds_h51 = false,
     .text_first = 0,
     .text_last = 0,
     .type = TypeAt::kH3H4,
     .language = LanguageAt::kH2},
};
constexpr int kLastFormat = 6;
constexpr int kNameSize = 32;

// Gives 1-based access, so the H numbers in kFormats index it directly; callers keep h within
// 1..64.
class Header {
 public:
  explicit Header(std::span<const uint8_t, kHeaderSize> bytes) : bytes_(bytes) {}
  uint8_t operator[](int h) const { return bytes_[h - 1]; }  // h is 1-based
  // Adding into an unsigned and truncating at the end equals adding modulo 256; e.g. "7.89" over
  // H2..H5 gives 55 + 46 + 56 + 57 = 214.
  uint8_t Sum(int first, int last) const {
    unsigned sum = 0;
    for (int h = first; h <= last; ++h) sum += (*this)[h];
    return uint8_t(sum);
  }

 private:
  std::span<const uint8_t, kHeaderSize> bytes_;
};

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// A layout character other than 'd' and '*' must equal the byte itself, which is how '.', ' ' and
// '-' are checked.
bool ByteFits(char kind, uint8_t b) {
  switch (kind) {
    case 'd':
      return IsDigit(b);
    case '*':
      return true;
    default:
      return b == uint8_t(kind);
  }
}

// Format 3 has a 17-character layout, so its name is H19..H50; format 5 has 19, so its name is
// H21..H52.
bool FixedBytesFit(const Header& h, const HeaderFormat& f) {
  for (size_t i = 0; i < f.layout.size(); ++i) {
    if (!ByteFits(f.layout[i], h[int(i) + 2])) return false;
  }
  if (!f.has_name) return true;
  const int name_first = int(f.layout.size()) + 2;
  const int name_last = name_first + kNameSize - 1;
  for (int i = name_first; i <= name_last; ++i) {
    const bool zero_allowed = f.name_may_end_in_zero && i == name_last;
    // Only the last name byte may be 0, and only in formats 3..5; any other byte below 32 rejects
    // the header.
    if (h[i] < 32 && !(zero_allowed && h[i] == 0)) return false;
  }
  return true;
}

// E.g. format 4 with H2 = 0x13, text bytes summing to 743 and language 1: (19 + 743 + 1) mod 256 =
// 251 must be in H52.
bool SumFits(const Header& h, const HeaderFormat& f) {
  unsigned sum = h.Sum(f.sum_first, f.sum_last);
  if (f.sum_adds_h51) sum += h[51];
  return uint8_t(sum) == h[f.sum_at];
}

std::string FormatText(const Header& h, const HeaderFormat& f) {
  std::string text;
  if (f.text_first == 0) {
    // Format 6: the 14 digits H5..H18 set out as "d.dd.ddd YYYY-MM-DD ", then the name.
    constexpr std::string_view kShape = "d.dd.ddd dddd-dd-dd ";
    // E.g. digits "12345620230912" become "1.23.456 2023-09-12 ".
    int next = 5;
    for (char c : kShape) text += c == 'd' ? char(h[next++]) : c;
    // Format 6 accepts no 0 in its name, so these bytes are copied without the 0-to-space turn.
    for (int i = 19; i <= 50; ++i) text += char(h[i]);
    return text;
  }
  // Each 0 becomes a space, which is how a 0 in the last name byte of formats 3..5 reads as a
  // space.
  for (int i = f.text_first; i <= f.text_last; ++i) text += h[i] == 0 ? ' ' : char(h[i]);
  return text;
}

// True when `s` ends in a space and a date "YYYY-MM-DD".
bool EndsWithDate(std::string_view s) {
  // The leading space is part of the match; e.g. "1.23 2012-03-01" ends with " 2012-03-01".
  constexpr std::string_view kShape = " dddd-dd-dd";
  if (s.size() < kShape.size()) return false;
  std::string_view tail = s.substr(s.size() - kShape.size());
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigit(uint8_t(tail[i])) : tail[i] != kShape[i]) return false;
  }
  return true;
}

struct Language {
  std::string_view name;  // searched in header texts; empty: never found in a text
  std::string_view abbreviation;
};

// A language code is the position in this array, 0..30: the value a header byte holds and the
// value LanguageFromText returns.
constexpr Language kLanguages[] = {
    {"POLISH", "PL"},    {"ENGLISH", "EN"},    {"UKRAINIAN", "UA"},  {"RUSSIAN", "RU"},
    {"GERMAN", "DE"},    {"SLOVAK", "SK"},     {"ITALIAN", "IT"},    {"CZECH", "CZ"},
    {"HUNGARIAN", "HU"}, {"DUTCH", "NL"},      {"IRELAND", "IE"},    {"NORWEGIAN", "NO"},
    {"DANISH", "DK"},    {"ICELANDIC", "IS"},  {"GREEK", "GR"},      {"FRENCH", "FR"},
    {"SPANISH", "ES"},   {"PORTUGUESE", "PT"}, {"FINNISH", "FI"},    {"SLOVENIAN", "SI"},
    {"SWEDISH", "SE"},   {"TURKISH", "TR"},    {"ROMANIAN", "RO"},   {"ESTONIAN", "EE"},
    {"BULGARIAN", "BG"}, {"LATVIAN", "LV"},    {"MACEDONIAN", "MK"}, {"SERBIAN", "RS"},
    {"", "AL"},          {"AUSTRALIAN", "AU"}, {"LITHUANIAN", "LT"},
};

// Packed legacy versions: bit 15 the crystal, bits 8-11, 4-7 and 0-3 the three digits.
constexpr uint16_t kCrystal24MHz = 0x8000;

// Nibbles 10..15 are no decimal digit and show as '?'.
char NibbleDigit(unsigned nibble) { return nibble > 9 ? '?' : char('0' + nibble); }

// E.g. 0x8201 gives "2.01 24MHz": digits 2, 0, 1 from the low three nibbles, and bit 15 set; bits
// 12..14 are not read.
std::string LegacyText(uint16_t packed) {
  std::string text;
  text += NibbleDigit((packed >> 8) & 0xF);
  text += '.';
  text += NibbleDigit((packed >> 4) & 0xF);
  text += NibbleDigit(packed & 0xF);
  text += (packed & kCrystal24MHz) ? " 24MHz" : " 12MHz";
  return text;
}

// Rotates by one bit, the top bit moving to bit 0: 0x81 becomes 0x03.
uint8_t RotateLeft(uint8_t b) { return uint8_t((b << 1) | (b >> 7)); }

}  // namespace

// Type and status go in as raw bytes ahead of the text, so the string may hold a 0 byte; text()
// skips those two.
VersionText VersionText::Make(uint8_t type_low, HeaderStatus status, std::string_view text) {
  VersionText v;
  v.bytes.reserve(2 + text.size());
  v.bytes += char(type_low);
  v.bytes += char(status);
  v.bytes += text;
  return v;
}

DecodedHeader DecodeHeader(std::span<const uint8_t, kHeaderSize> bytes) {
  DecodedHeader result;
  // Every rejection returns this preset, with type 0 and language 255 from the struct defaults.
  result.version = VersionText::Make(0, HeaderStatus::kUnknown, "unknown");

  const Header h(bytes);
  const int format = h[1];
  // H1 picks the kFormats row; 0 and 7..255 are rejected before the table is indexed.
  if (format < 1 || format > kLastFormat) return result;
  const HeaderFormat& f = kFormats[format];
  if (!FixedBytesFit(h, f) || !SumFits(h, f)) return result;

  switch (f.type) {
    case TypeAt::kNone:
      result.type = 0;
      break;
    case TypeAt::kH2:
      result.type = h[2];
      break;
    case TypeAt::kH3H4:
      // E.g. H3 = 1, H4 = 0x2C gives 300.
      result.type = uint16_t(h[3] << 8 | h[4]);
      break;
  }
  switch (f.language) {
    case LanguageAt::kNone:
    case LanguageAt::kText:
      result.language = kLanguageNotGiven;
      break;
    case LanguageAt::kH2:
      result.language = h[2];
      break;
    case LanguageAt::kH51:
      result.language = h[51];
      break;
  }
  // The type's low byte only: type 300 is stored as 44 in byte 0.
  result.version = VersionText::Make(uint8_t(result.type), HeaderStatus::kValid, FormatText(h, f));

  std::string& v = result.version.bytes;
  // Formats 3..6 fall back to the text when no language byte is given; format 3 always does, being
  // kText. The search runs over the whole string, the name padding and the two leading bytes
  // included.
  if (f.language != LanguageAt::kNone && result.language == kLanguageNotGiven) {
    result.language = LanguageFromText(v, result.language);
  }
  // Trims the padded name's spaces; the status byte 3 is never a space, so the erase stops at the
  // two leading bytes at worst.
  v.erase(v.find_last_not_of(' ') + 1);
  // The size counts the two leading bytes. E.g. "1.23 2012-03-01" with language 1 becomes "1.23
  // 2012-03-01 EN"; a name after the date, or no known language, leaves the text as it is.
  if (v.size() > 10 && EndsWithDate(v) && result.language != kLanguageNotGiven) {
    v += ' ';
    v += LanguageAbbreviation(result.language);
  }
  return result;
}

// Two running bytes start at 155 and 69 and take in every tail byte in order, so the order of the
// bytes changes the result; a is the high byte.
uint16_t LegacySignature(std::span<const uint8_t, 128> tail) {
  uint8_t a = 155;
  uint8_t b = 69;
  for (uint8_t x : tail) {
    a = uint8_t(RotateLeft(a) + x + 9);
    b = RotateLeft(uint8_t((b + 91) ^ x));
  }
  return uint16_t(a << 8 | b);
}

DecodedLegacy DecodeLegacy(std::span<const uint8_t, kHeaderSize> header_b, uint16_t signature) {
  DecodedLegacy result;
  result.header = DecodeHeader(header_b);
  // A valid header B decides alone; clock_flag keeps its default 1.
  if (result.header.version.status() == HeaderStatus::kValid) return result;

  // Starts again from the defaults, so each legacy result has type 0 and language 255.
  result.header = DecodedHeader{};
  uint16_t packed = 0;
  if (LookupLegacyVersion(signature, &packed)) {
    result.header.version = VersionText::Make(0, HeaderStatus::kLegacy, LegacyText(packed));
    // Only a table hit sets the flag from bit 15; prototype and unknown results keep 1.
    result.clock_flag = (packed & kCrystal24MHz) ? 1 : 0;
  } else if (signature == kPrototypeSignature) {
    result.header.version = VersionText::Make(0, HeaderStatus::kPrototype, "prototype");
  } else {
    result.header.version = VersionText::Make(0, HeaderStatus::kUnknown, "unknown");
  }
  return result;
}

// Upper-cases ASCII letters only. Every entry is tried in code order and each hit overwrites, so
// the highest matching code wins: "SLOVAK SLOVENIAN" gives 19 whatever the word order.
uint8_t LanguageFromText(std::string_view text, uint8_t current) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
  uint8_t language = current;
  for (size_t code = 0; code < std::size(kLanguages); ++code) {
    const std::string_view name = kLanguages[code].name;
    // A substring search: a name inside a longer word also counts.
    if (!name.empty() && upper.find(name) != std::string::npos) language = uint8_t(code);
  }
  return language;
}

std::string LanguageAbbreviation(uint8_t code) {
  if (code < std::size(kLanguages)) return std::string(kLanguages[code].abbreviation);
  return "?? (" + std::to_string(code) + ")";
}

}  // namespace isp
