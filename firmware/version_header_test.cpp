/*
 * Tests the identification-header decoder, the legacy signature and version table, and the
 * language helpers, and checks the pack tool's header writer against the decoder. Headers built
 * byte by byte, with their sums worked out by hand, anchor the decoder; the writer must reproduce
 * those exact bytes and round-trip other fields. Mutation tests flip sum bits, bytes only the sum
 * covers, and each fixed byte with the sum kept right, so each check is shown to reject on its
 * own.
 */
#include "firmware/version_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/isp-pack/header_writer.h"

namespace isp {
namespace {

using Header = std::array<uint8_t, kHeaderSize>;
using Tail = std::array<uint8_t, 128>;

// Writes `text` into `header` from the 1-based byte H[h] on.
void Place(Header& header, int h, std::string_view text) {
  // The array is 0-based, so H[h] sits at index h - 1.
  for (char c : text) header[h++ - 1] = uint8_t(c);
}

std::string Padded(std::string_view name) {
  std::string padded(name);
  // Fills the 32-byte name field with spaces; a longer name is cut to 32.
  padded.resize(32, ' ');
  return padded;
}

void ExpectUnknown(const DecodedHeader& d) {
  // The length 9 is given because the string starts with a 0 byte (type 0), then status 1 and
  // "unknown".
  EXPECT_EQ(d.version.bytes, std::string("\x00\x01unknown", 9));
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(d.language, kLanguageNotGiven);
}

Header Written(const pack::HeaderFields& fields) {
  Header header{};
  std::string error;
  // EXPECT rather than ASSERT: a refused write still returns the zeroed header, and the decode
  // checks that follow fail visibly.
  EXPECT_TRUE(pack::WriteHeader(fields, &header, &error)) << error;
  return header;
}

pack::HeaderFields Fields(int format, uint16_t type, std::string version, std::string date,
                          std::string name = "", uint8_t language = kLanguageNotGiven) {
  pack::HeaderFields f;
  f.format = format;
  f.type = type;
  f.version = std::move(version);
  f.date = std::move(date);
  f.name = std::move(name);
  f.language = language;
  return f;
}

// Headers laid out byte by byte, with their sums worked out by hand, and the same headers as the
// writer's fields.
struct HandBuiltCase {
  std::string_view label;
  Header header;
  pack::HeaderFields fields;
  std::string_view text;
  uint16_t type;
  uint8_t language;
};

std::vector<HandBuiltCase> HandBuiltCases() {
  std::vector<HandBuiltCase> cases;
  {
    Header h{1};
    Place(h, 2, "7.89");
    // H6 = '7' + '.' + '8' + '9' = 55 + 46 + 56 + 57 = 214.
    h[5] = 214;
    const pack::HeaderFields f = Fields(1, 0, "7.89", "");
    cases.push_back({"format 1", h, f, "7.89", 0, 255});
  }
  {
    Header h{2};
    Place(h, 2, "1.23 2012-03-01");
    // H17: the 15 text bytes sum to 711, and 711 mod 256 = 199.
    h[16] = 199;
    const pack::HeaderFields f = Fields(2, 0, "1.23", "2012-03-01");
    cases.push_back({"format 2", h, f, "1.23 2012-03-01", 0, 255});
  }
  {
    // Format 3 takes its language from the text.
    Header h{3, 0x2A};
    Place(h, 3, "4.56 2019-11-30 ");
    Place(h, 19, Padded("FRENCH PANEL"));
    // H51 = (42 + 760) mod 256 = 34: H2 plus the 16 bytes of H3..H18.
    h[50] = 34;
    const pack::HeaderFields f = Fields(3, 0x2A, "4.56", "2019-11-30", "FRENCH PANEL");
    // Language 15 comes from FRENCH in the name, format 3 having no language byte.
    cases.push_back({"format 3", h, f, "4.56 2019-11-30 FRENCH PANEL", 0x2A, 15});
  }
  {
    // The name's trailing spaces are dropped; H52 adds the language byte to the sum.
    Header h{4, 0x13};
    Place(h, 3, "1.23 2012-03-01 ");
    Place(h, 19, Padded("ALPHA"));
    // H51 is the language byte, 1.
    h[50] = 1;
    // H52 = (19 + 743 + 1) mod 256 = 251: H2, the 16 text bytes and the language byte.
    h[51] = 251;
    const pack::HeaderFields f = Fields(4, 0x13, "1.23", "2012-03-01", "ALPHA", 1);
    cases.push_back({"format 4", h, f, "1.23 2012-03-01 ALPHA", 0x13, 1});
  }
  {
    // A blank name: the text ends with the date, so the language abbreviation follows it.
    Header h{5, 1, 0x01, 0x01};
    Place(h, 5, "1.23 2012-03-01 ");
    Place(h, 21, Padded(""));
    // H53 = (5 + 1 + 1 + 1 + 743) mod 256 = 239; format 5's sum starts at the format byte H1.
    h[52] = 239;
    const pack::HeaderFields f = Fields(5, 0x0101, "1.23", "2012-03-01", "", 1);
    cases.push_back({"format 5", h, f, "1.23 2012-03-01 EN", 0x0101, 1});
  }
  {
    // H2 = 255 gives no language byte, and H3, H4 = 1, 44 make type 300.
    Header h{6, 255, 0x01, 0x2C};
    Place(h, 5, "12345620230912");
    Place(h, 19, Padded("DUTCH"));
    // H51 = (6 + 255 + 1 + 44 + 712) mod 256 = 250, the 14 digits summing to 712.
    h[50] = 250;
    const pack::HeaderFields f = Fields(6, 300, "1.23.456", "2023-09-12", "DUTCH");
    // Language 9 is found from DUTCH in the name.
    cases.push_back({"format 6", h, f, "1.23.456 2023-09-12 DUTCH", 300, 9});
  }
  return cases;
}

// Where each format keeps its sum, so a test can change a covered byte and keep the sum right.
struct SumPlace {
  int first;
  int last;
  int at;
};
// Mirrors the sum fields of the decoder's format table; both must change together.
constexpr SumPlace kSums[] = {{},          {2, 5, 6},   {2, 16, 17}, {2, 18, 51},
                              {2, 18, 52}, {1, 20, 53}, {1, 18, 51}};

// Sets H[h] and adjusts the sum byte when the sum covers H[h].
void SetKeepingSum(Header& header, int format, int h, uint8_t value) {
  const SumPlace& s = kSums[format];
  // Adds the byte's change to the sum byte modulo 256, so the covered total stays the same; e.g.
  // raising a covered byte by 3 raises the sum byte by 3.
  if (h >= s.first && h <= s.last) header[s.at - 1] += uint8_t(value - header[h - 1]);
  header[h - 1] = value;
}

TEST(DecodeHeader, HandBuiltHeadersOfEveryFormat) {
  for (const HandBuiltCase& c : HandBuiltCases()) {
    SCOPED_TRACE(c.label);
    const DecodedHeader d = DecodeHeader(c.header);
    EXPECT_EQ(d.version.status(), HeaderStatus::kValid);
    EXPECT_EQ(d.version.type_low(), uint8_t(c.type));
    EXPECT_EQ(d.version.text(), c.text);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.language, c.language);
  }
}

TEST(DecodeHeader, AnyChangedSumBitGivesUnknown) {
  for (const HandBuiltCase& c : HandBuiltCases()) {
    // c.header[0] is H1, the format number.
    const int at = kSums[c.header[0]].at;
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(std::string(c.label) + ", bit " + std::to_string(bit));
      Header h = c.header;
      // A one-bit change always moves the byte by a power of two, never by 0 modulo 256, so each
      // must be rejected.
      h[at - 1] ^= uint8_t(1 << bit);
      ExpectUnknown(DecodeHeader(h));
    }
  }
}

TEST(DecodeHeader, SumCoversTypeAndLanguageBytes) {
  struct Case {
    int format;
    int h;
  };
  // Bytes no fixed-byte test looks at: only the sum can notice a change in them.
  const Case cases[] = {{3, 2}, {4, 2}, {4, 51}, {5, 2}, {5, 3}, {5, 4}, {6, 2}, {6, 4}};
  const std::vector<HandBuiltCase> built = HandBuiltCases();
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + ", H" + std::to_string(c.h));
    // The hand-built cases are in format order, so format f is at index f - 1.
    Header h = built[c.format - 1].header;
    // Toggling bit 2 moves the sum by 4 either way, which the decoder must notice.
    h[c.h - 1] ^= 0x04;
    ExpectUnknown(DecodeHeader(h));
  }
}

TEST(DecodeHeader, Format4CheckByteAddsTheLanguage) {
  Header h = HandBuiltCases()[3].header;  // format 4, language 1
  // H52 - H51 = 251 - 1 = 250, i.e. 762 mod 256: the sum of H2..H18 alone.
  h[51] = uint8_t(h[51] - h[50]);         // sum 2..18 alone
  ExpectUnknown(DecodeHeader(h));
}

TEST(DecodeHeader, FormatByteOutsideOneToSixGivesUnknown) {
  for (uint8_t format : {0, 7, 255}) {
    SCOPED_TRACE(int(format));
    // Index 1 is the format-2 case.
    Header h = HandBuiltCases()[1].header;  // a valid format-2 body
    h[0] = format;
    ExpectUnknown(DecodeHeader(h));
  }
  // An all-zero header has format byte 0.
  ExpectUnknown(DecodeHeader(Header{}));
}

// Each format's bytes from H2 on: 'd' digit, 'p' printable, 'z' printable or 0, '*' free, any
// other character that byte itself.
struct Layout {
  int format;
  std::string layout;
};

std::vector<Layout> Layouts() {
  // The name is 31 'p' bytes plus a last byte that is 'z' in formats 3..5 and 'p' in format 6; the
  // '*' after it marks H51 and, in format 4, H52.
  const std::string name = std::string(31, 'p');
  return {
      {1, "d.dd*"},
      {2, "d.dd dddd-dd-dd*"},
      {3, "*d.dd dddd-dd-dd " + name + "z*"},
      {4, "*d.dd dddd-dd-dd " + name + "z**"},
      {5, "***d.dd dddd-dd-dd " + name + "z*"},
      {6, "***dddddddddddddd" + name + "p*"},
  };
}

std::vector<uint8_t> WrongValues(char kind) {
  switch (kind) {
    case 'd':
      // The neighbours just outside the digit range.
      return {'0' - 1, '9' + 1};
    case 'p':
      return {31, 0};
    case 'z':
      // 0 is allowed in a 'z' byte, so 1 serves as the second wrong value.
      return {31, 1};
    default:
      // A literal character is tested with the two bytes next to it.
      return {uint8_t(kind - 1), uint8_t(kind + 1)};
  }
}

TEST(DecodeHeader, EachFixedByteOutOfPlaceGivesUnknown) {
  const std::vector<HandBuiltCase> built = HandBuiltCases();
  for (const Layout& l : Layouts()) {
    for (size_t i = 0; i < l.layout.size(); ++i) {
      const char kind = l.layout[i];
      if (kind == '*') continue;
      // The same mapping the decoder uses: layout[i] is H[i + 2].
      const int h = int(i) + 2;
      for (uint8_t wrong : WrongValues(kind)) {
        SCOPED_TRACE("format " + std::to_string(l.format) + ", H" + std::to_string(h) +
                     " := " + std::to_string(wrong));
        Header header = built[l.format - 1].header;
        // Keeps the sum right, so the fixed-byte check alone can reject the header.
        SetKeepingSum(header, l.format, h, wrong);
        ExpectUnknown(DecodeHeader(header));
      }
    }
  }
}

// The control for the test above: the same changes with allowed values still decode, so the
// unknown results there come from the fixed-byte checks and not from the sum.
TEST(DecodeHeader, AllowedValuesInFixedPlacesStillDecode) {
  const std::vector<HandBuiltCase> built = HandBuiltCases();
  for (const Layout& l : Layouts()) {
    for (size_t i = 0; i < l.layout.size(); ++i) {
      const char kind = l.layout[i];
      // Only classes with a range are varied; a literal character has just one allowed value.
      if (kind != 'd' && kind != 'p' && kind != 'z') continue;
      const int h = int(i) + 2;
      // '8', a space and 0 are in range; 0 for 'z' tests the last-byte exemption.
      const uint8_t allowed = kind == 'd' ? '8' : kind == 'p' ? 32 : 0;
      SCOPED_TRACE("format " + std::to_string(l.format) + ", H" + std::to_string(h));
      Header header = built[l.format - 1].header;
      SetKeepingSum(header, l.format, h, allowed);
      EXPECT_EQ(DecodeHeader(header).version.status(), HeaderStatus::kValid);
    }
  }
}

TEST(DecodeHeader, ZeroInLastNameByteReadsAsSpace) {
  struct Case {
    int format;
    int last_name_byte;
  };
  for (const Case c : {Case{3, 50}, Case{4, 50}, Case{5, 52}}) {
    SCOPED_TRACE(c.format);
    // The expected text below shows the writer filling version "1.00" and date "2026-01-01" when
    // the fields leave them out.
    Header h = Written({.format = c.format, .name = std::string(31, 'N') + "X"});
    // The name lies outside each of these formats' sum ranges, so zeroing its last byte leaves the
    // sum valid.
    h[c.last_name_byte - 1] = 0;
    const DecodedHeader d = DecodeHeader(h);
    ASSERT_EQ(d.version.status(), HeaderStatus::kValid);
    // The 0 reads as a space and is then trimmed, so the text ends at the 31 N's.
    EXPECT_EQ(d.version.text(), "1.00 2026-01-01 " + std::string(31, 'N'));
  }
}

TEST(DecodeHeader, LanguageFromHeaderOrText) {
  struct Case {
    int format;
    uint8_t language;
    std::string name;
    uint8_t expected_language;
    std::string_view expected_text;
  };
  // Rows show lower-case names matching, code 0 being a real code, a header byte (H2 or H51)
  // winning over the text, and the abbreviation added only after a date-ending text with a known
  // language.
  const Case cases[] = {
      {5, 255, "GERMAN", 4, "1.00 2026-01-01 GERMAN"},
      {5, 255, "SLOVAK SLOVENIAN", 19, "1.00 2026-01-01 SLOVAK SLOVENIAN"},
      {5, 255, "SLOVENIAN SLOVAK", 19, "1.00 2026-01-01 SLOVENIAN SLOVAK"},
      {5, 255, "german keypad", 4, "1.00 2026-01-01 german keypad"},
      {5, 255, "POLISH", 0, "1.00 2026-01-01 POLISH"},
      {5, 2, "GERMAN", 2, "1.00 2026-01-01 GERMAN"},
      {4, 255, "ITALIAN", 6, "1.00 2026-01-01 ITALIAN"},
      {4, 3, "ITALIAN", 3, "1.00 2026-01-01 ITALIAN"},
      {6, 255, "TURKISH", 21, "1.00.000 2026-01-01 TURKISH"},
      // A blank name: the text ends with its date and takes the abbreviation.
      {5, 255, "", 255, "1.00 2026-01-01"},
      {5, 28, "", 28, "1.00 2026-01-01 AL"},
      {5, 40, "", 40, "1.00 2026-01-01 ?? (40)"},
      {6, 0, "", 0, "1.00.000 2026-01-01 PL"},
      {4, 255, "", 255, "1.00 2026-01-01"},
      // Only the ending counts: a name that ends in a date is treated the same way.
      {5, 1, "BUILD 2020-01-01", 1, "1.00 2026-01-01 BUILD 2020-01-01 EN"},
      {5, 1, "BUILD 2020-1-01", 1, "1.00 2026-01-01 BUILD 2020-1-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.language) + " " + c.name);
    // Format 6 needs the d.dd.ddd version shape; the writer refuses "1.00" there.
    const std::string version = c.format == 6 ? "1.00.000" : "1.00";
    const DecodedHeader d = DecodeHeader(
        Written({.format = c.format, .version = version, .name = c.name, .language = c.language}));
    EXPECT_EQ(d.language, c.expected_language);
    EXPECT_EQ(d.version.text(), c.expected_text);
  }
}

TEST(WriteHeader, RoundTripsThroughTheDecoder) {
  struct Case {
    pack::HeaderFields fields;
    std::string text;
    uint16_t type;
    uint8_t language;
  };
  // Format 3 stores its type in the single byte H2, so type 300 comes back as 44; only trailing
  // spaces are trimmed, so inner spaces survive.
  const Case cases[] = {
      {{.format = 1, .version = "0.01", .name = ""}, "0.01", 0, 255},
      {{.format = 2, .version = "9.99", .date = "1999-12-31", .name = ""},
       "9.99 1999-12-31",
       0,
       255},
      {{.format = 3, .type = 300, .version = "2.10", .name = "~ NAME ~"},
       "2.10 2026-01-01 ~ NAME ~",
       44,
       255},
      {{.format = 4, .type = 255, .name = std::string(32, 'W'), .language = 30},
       "1.00 2026-01-01 " + std::string(32, 'W'),
       255,
       30},
      {{.format = 5, .type = 0xFFFF, .name = "  INNER  SPACES", .language = 12},
       "1.00 2026-01-01   INNER  SPACES",
       0xFFFF,
       12},
      {{.format = 6,
        .type = 0x0100,
        .version = "3.04.005",
        .date = "2030-02-28",
        .name = "X",
        .language = 7},
       "3.04.005 2030-02-28 X",
       0x0100,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.format);
    const DecodedHeader d = DecodeHeader(Written(c.fields));
    EXPECT_EQ(d.version.status(), HeaderStatus::kValid);
    EXPECT_EQ(d.version.type_low(), uint8_t(c.type));
    EXPECT_EQ(d.version.text(), c.text);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.language, c.language);
  }
}

TEST(WriteHeader, MatchesHandBuiltBytes) {
  for (const HandBuiltCase& c : HandBuiltCases()) {
    SCOPED_TRACE(c.label);
    // The writer must reproduce every byte, the unset ones as 0 included.
    EXPECT_EQ(Written(c.fields), c.header);
  }
}

TEST(WriteHeader, RefusesFieldsTheFormatCannotHold) {
  // Each case holds one field the format cannot hold.
  const pack::HeaderFields cases[] = {
      {.format = 0, .name = ""},
      {.format = 7, .name = ""},
      {.format = 1, .version = "1.2", .name = ""},
      {.format = 2, .version = "1,23", .name = ""},
      {.format = 5, .version = "1.23.456", .name = ""},
      {.format = 6, .version = "1.23", .name = ""},
      {.format = 2, .date = "2012-3-01", .name = ""},
      {.format = 6, .date = "20120301", .name = ""},
      {.format = 3, .name = std::string(33, 'N')},
      {.format = 5, .name = "TAB\tNAME"},
  };
  for (const pack::HeaderFields& f : cases) {
    SCOPED_TRACE(std::to_string(f.format) + " " + f.version + " " + f.date + " " + f.name);
    Header out;
    // Any partial write would change some of the 0xEE fill.
    out.fill(0xEE);
    std::string error;
    EXPECT_FALSE(pack::WriteHeader(f, &out, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(LanguageAbbreviation, KnownAndUnknownCodes) {
  // Code 28 has an abbreviation though no name; 31 is the first code past the table.
  const std::pair<uint8_t, std::string_view> cases[] = {
      {0, "PL"},  {1, "EN"},  {19, "SI"},      {27, "RS"},        {28, "AL"},
      {29, "AU"}, {30, "LT"}, {31, "?? (31)"}, {255, "?? (255)"},
  };
  for (const auto& [code, abbreviation] : cases) {
    EXPECT_EQ(LanguageAbbreviation(code), abbreviation) << int(code);
  }
}

TEST(LanguageFromText, LastCodeFoundWinsAndNoneKeepsCurrent) {
  // NORWEGIAN is code 11 and GREEK 14; the higher code wins.
  EXPECT_EQ(LanguageFromText("norwegian and greek", 255), 14);
  EXPECT_EQ(LanguageFromText("Lithuanian, Polish", 255), 30);
  EXPECT_EQ(LanguageFromText("PANEL AL", 255), 255);  // code 28 has no name to find
  EXPECT_EQ(LanguageFromText("", 7), 7);
}

TEST(LegacySignature, KnownTails) {
  Tail zeros{};
  Tail counting;
  for (int i = 0; i < 128; ++i) counting[i] = uint8_t(i);
  Tail erased;
  erased.fill(0xFF);
  EXPECT_EQ(LegacySignature(zeros), 39798);
  EXPECT_EQ(LegacySignature(counting), 51366);
  // An all-0xFF tail yields exactly kPrototypeSignature.
  EXPECT_EQ(LegacySignature(erased), kPrototypeSignature);
}

TEST(DecodeLegacy, BySignature) {
  struct Case {
    uint16_t signature;
    HeaderStatus status;
    std::string_view text;
    uint8_t clock_flag;
  };
  // clock_flag is 1 in every row, for prototype and unknown from the default.
  const Case cases[] = {
      {0, HeaderStatus::kLegacy, "2.01 24MHz", 1},
      {34, HeaderStatus::kLegacy, "6.20 24MHz", 1},
      {65520, HeaderStatus::kLegacy, "3.22 24MHz", 1},
      {kPrototypeSignature, HeaderStatus::kPrototype, "prototype", 1},
      {1, HeaderStatus::kUnknown, "unknown", 1},
      {65535, HeaderStatus::kUnknown, "unknown", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    const DecodedLegacy d = DecodeLegacy(Header{}, c.signature);
    EXPECT_EQ(d.header.version.bytes, VersionText::Make(0, c.status, c.text).bytes);
    EXPECT_EQ(d.header.type, 0);
    EXPECT_EQ(d.header.language, kLanguageNotGiven);
    EXPECT_EQ(d.clock_flag, c.clock_flag);
  }
}

TEST(DecodeLegacy, ImageTailWithSignatureZeroReadsAs201) {
  // Search the last two bytes of a zero tail for signature 0.
  Tail tail{};
  bool found = false;
  // Tries all 65536 values of the last two bytes and asserts some pair gives signature 0.
  for (int x = 0; x < 65536 && !found; ++x) {
    tail[126] = uint8_t(x >> 8);
    tail[127] = uint8_t(x);
    found = LegacySignature(tail) == 0;
  }
  ASSERT_TRUE(found);
  const DecodedLegacy d = DecodeLegacy(Header{}, LegacySignature(tail));
  EXPECT_EQ(d.header.version.status(), HeaderStatus::kLegacy);
  EXPECT_EQ(d.header.version.text(), "2.01 24MHz");
  EXPECT_EQ(d.clock_flag, 1);
}

TEST(DecodeLegacy, ValidHeaderBWinsOverTheSignature) {
  const HandBuiltCase format5 = HandBuiltCases()[4];
  // Header B decodes validly, so signature 0 is never consulted.
  const DecodedLegacy d = DecodeLegacy(format5.header, 0);
  EXPECT_EQ(d.header.version.bytes, DecodeHeader(format5.header).version.bytes);
  EXPECT_EQ(d.header.type, 0x0101);
  EXPECT_EQ(d.header.language, 1);
  EXPECT_EQ(d.clock_flag, 1);

  Header broken = format5.header;
  // broken[52] is H53, format 5's sum byte, so the header fails and the signature decides.
  broken[52] ^= 1;
  const DecodedLegacy fallback = DecodeLegacy(broken, 0);
  EXPECT_EQ(fallback.header.version.text(), "2.01 24MHz");
  EXPECT_EQ(fallback.header.type, 0);
}

TEST(LegacyVersionTable, SortedUniqueAndHoldsTheKnownRows) {
  const auto rows = LegacyVersionTable();
  for (size_t i = 1; i < rows.size(); ++i) {
    // Strictly increasing means sorted and free of duplicate signatures.
    EXPECT_LT(rows[i - 1].signature, rows[i].signature) << "row " << i;
  }
  const std::pair<uint16_t, uint16_t> known[] = {{0, 0x8201}, {34, 0x8620}, {65520, 0x8322}};
  for (const auto& [signature, packed] : known) {
    uint16_t found = 0;
    EXPECT_TRUE(LookupLegacyVersion(signature, &found)) << signature;
    EXPECT_EQ(found, packed) << signature;
  }
  uint16_t untouched = 0x1234;
  // A miss must leave the output value untouched.
  EXPECT_FALSE(LookupLegacyVersion(kPrototypeSignature, &untouched));
  EXPECT_EQ(untouched, 0x1234);
}

}  // namespace
}  // namespace isp
