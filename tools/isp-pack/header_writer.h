// Writes identification headers of formats 1..6: the release engineer's side of the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace isp::pack {

struct HeaderFields {
  int format = 5;                   // 1..6
  uint16_t type = 0;                // formats 3, 4: low byte only; formats 5, 6: 16 bits
  std::string version = "1.00";     // formats 1..5: "d.dd"; format 6: "d.dd.ddd"
  std::string date = "2026-01-01";  // "YYYY-MM-DD", formats 2..6
  std::string name;                 // formats 3..6: up to 32 printable bytes, padded with spaces
  uint8_t language = 255;           // formats 4..6: LanguageCode, 255 = take it from the text
};

// Builds a valid header with a correct sum. Returns false (and leaves `out` alone) when a field
// cannot be written in the format: a version or date not of the format's digits, a name longer
// than 32 bytes or with a byte below 32, a format outside 1..6.
bool WriteHeader(const HeaderFields& fields, std::array<uint8_t, 64>* out, std::string* error);

}  // namespace isp::pack
