// Decoding of the 64-byte identification header that every firmware image carries, of old
// header-less images by their signature, and of the language named in a header's text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace isp {

inline constexpr int kHeaderSize = 64;
inline constexpr uint8_t kLanguageNotGiven = 255;

enum class HeaderStatus : uint8_t {
  kPrototype = 0,  // legacy image with the prototype signature
  kUnknown = 1,    // the text is "unknown"
  kLegacy = 2,     // version found by the legacy signature only
  kValid = 3,      // decoded from a valid identification header
};

// A version text is a short byte string: byte 0 is the low byte of the type code the header
// gives (0 when none), byte 1 the HeaderStatus, then the text (version, date, name).
struct VersionText {
  std::string bytes;

  uint8_t type_low() const { return bytes.size() > 0 ? uint8_t(bytes[0]) : 0; }
  HeaderStatus status() const {
    return bytes.size() > 1 ? HeaderStatus(uint8_t(bytes[1])) : HeaderStatus::kUnknown;
  }
  std::string_view text() const {
    return bytes.size() > 2 ? std::string_view(bytes).substr(2) : std::string_view();
  }
  static VersionText Make(uint8_t type_low, HeaderStatus status, std::string_view text);
};

struct DecodedHeader {
  VersionText version;
  uint16_t type = 0;                     // device-type code the header gives, 0 for none
  uint8_t language = kLanguageNotGiven;  // LanguageCode, 255 when not given
};

// Decodes an identification header of format 1..6. A malformed header (unknown format byte,
// a fixed byte out of place, a wrong sum) is not an error: it gives status 1, text "unknown".
DecodedHeader DecodeHeader(std::span<const uint8_t, kHeaderSize> header);

// The two-byte signature over the last 128 bytes of a legacy image (A * 256 + B).
uint16_t LegacySignature(std::span<const uint8_t, 128> tail);

struct DecodedLegacy {
  DecodedHeader header;
  uint8_t clock_flag = 1;  // ClockFlag: 1 = 24 MHz, 0 = 12 MHz
};

// Decodes a legacy image: header B first, then the signature in the legacy version table.
DecodedLegacy DecodeLegacy(std::span<const uint8_t, kHeaderSize> header_b, uint16_t signature);

// Upper-cases the text and returns the code of the last language name (in code order 0..30)
// that occurs in it; `current` when none occurs.
uint8_t LanguageFromText(std::string_view text, uint8_t current);

// Two-letter abbreviation of a LanguageCode; "?? (" code ")" for codes without one.
std::string LanguageAbbreviation(uint8_t code);

// The legacy version table: signature -> packed version (bit 15 crystal, three nibbles).
inline constexpr uint16_t kPrototypeSignature = 39870;
struct LegacyVersionRow {
  uint16_t signature;
  uint16_t packed_version;
};
std::span<const LegacyVersionRow> LegacyVersionTable();
// Looks a signature up; false when the table has no row for it.
bool LookupLegacyVersion(uint16_t signature, uint16_t* packed_version);

}  // namespace isp
