// The device-type catalogue: one row per known code, looked up through an index by code.
#include "firmware/device_catalogue.h"

#include <array>
#include <cstddef>

namespace isp {
namespace {

// One catalogue entry. The index below maps a code to its position in kRows.
struct CatalogueRow {
  uint16_t code;
  // Points into the constant table, so the view stays valid for the whole run of the program.
  std::string_view display_name;
  // Empty for every row that lists only a code and a name; CatalogueLookup hands it on unchanged.
  std::string_view chip_note = {};
};

// Every device type this tool knows, ascending by code. Names follow the device's kind and
// code ("Module" where the kind is not recorded). Codes 19, 56 and 104 are one keypad built
// with three microcontrollers, so they share a name and differ in their chip note. The loader
// shortens "SIM300/SIM900" in a description for old firmware of code 99, so that name must
// keep the text.
constexpr CatalogueRow kRows[] = {
    {1, "Module 1"},
    {2, "Module 2"},
    {3, "Module 3"},
    {4, "Module 4"},
    {5, "Module 5"},
    {6, "Module 6"},
    {7, "Module 7"},
    {8, "Module 8"},
    {9, "Module 9"},
    {10, "Module 10"},
    {11, "Module 11"},
    {12, "GSM communicator 12"},
    {13, "Module 13"},
    {14, "Module 14"},
    {15, "Module 15"},
    {16, "Module 16"},
    {17, "Module 17"},
    {18, "Module 18"},
    {19, "Keypad 19", " (W78E058B)"},
    {20, "Module 20"},
    {21, "Module 21"},
    {22, "Module 22"},
    {23, "Module 23"},
    {24, "Module 24"},
    {25, "GSM communicator 25"},
    {26, "GPRS module 26"},
    {27, "GSM communicator 27"},
    {28, "Wireless keypad 28"},
    {29, "GSM communicator 29"},
    {30, "GSM communicator 30"},
    {31, "Module 31"},
    {32, "Module 32"},
    {33, "GSM communicator 33"},
    {34, "GSM communicator 34"},
    {35, "Module 35"},
    {36, "GSM communicator 36", " (W78E365)"},
    {37, "GSM communicator 37"},
    {38, "Wireless keypad 38"},
    {39, "GSM system unit 39"},
    {40, "GSM communicator 40"},
    {41, "GSM system unit 41"},
    {42, "GSM communicator 42"},
    {43, "Module 43"},
    {44, "Module 44"},
    {45, "Module 45"},
    {46, "Module 46"},
    {47, "Module 47"},
    {48, "Module 48"},
    {49, "Module 49"},
    {50, "Module 50"},
    {51, "Module 51"},
    {52, "Module 52"},
    {53, "Module 53"},
    {54, "Module 54"},
    {55, "Module 55"},
    {56, "Keypad 19", " (W78E365)"},
    {57, "Module 57", " (W78E365)"},
    {58, "Module 58", " (W78E365)"},
    {59, "Module 59"},
    {60, "Module 60"},
    {61, "GSM communicator 61", " (W78E365)"},
    {62, "Module 62"},
    {63, "Module 63"},
    {64, "Module 64"},
    {65, "Module 65"},
    {66, "Module 66"},
    {67, "Module 67", " (STM8S105/205/207)"},
    {68, "Module 68"},
    {69, "Module 69"},
    {70, "Module 70"},
    {71, "Module 71"},
    {72, "Module 72"},
    {73, "Module 73"},
    {74, "Module 74"},
    {75, "Module 75"},
    {76, "Module 76"},
    {77, "Module 77"},
    {78, "Module 78"},
    {79, "Module 79"},
    {80, "Module 80"},
    {81, "Module 81"},
    {82, "Module 82"},
    {83, "Module 83"},
    {84, "Module 84"},
    {85, "Module 85"},
    {86, "Module 86"},
    {87, "Module 87"},
    {88, "Module 88"},
    {89, "Module 89", " (STM8S103)"},
    {90, "Module 90"},
    {91, "Module 91"},
    {92, "Module 92"},
    {93, "Module 93", " (STM8S105)"},
    {94, "Module 94"},
    {95, "Module 95"},
    {96, "Module 96"},
    {97, "Module 97"},
    {98, "Module 98"},
    {99, "GSM communicator 99 SIM300/SIM900"},
    {100, "GSM system unit 100"},
    {101, "Module 101"},
    {102, "Module 102"},
    {103, "Module 103"},
    {104, "Keypad 19", " (Nuvoton W78E058)"},
    {105, "GSM system unit 105"},
    {109, "Module 109"},
    {110, "Module 110"},
    {111, "Module 111"},
    {112, "Module 112"},
    {113, "Module 113"},
    {114, "Module 114"},
    {115, "Module 115"},
    {116, "Module 116"},
    {117, "Module 117"},
    {118, "Wireless keypad 118"},
    {119, "Module 119"},
    {120, "Module 120"},
    {121, "Module 121"},
    {122, "Module 122"},
    {123, "Module 123"},
    {124, "Module 124"},
    {125, "Module 125"},
    {126, "Module 126"},
    {127, "Module 127"},
    {128, "Module 128"},
    {129, "Module 129"},
    {130, "Module 130"},
    {131, "Control panel 131"},
    {132, "Module 132"},
    {133, "Module 133"},
    {134, "Wireless keypad 134"},
    {135, "Module 135"},
    {136, "Module 136"},
    {137, "GPRS module 137"},
    {138, "Module 138"},
    {139, "Module 139"},
    {140, "Module 140"},
    {141, "Module 141"},
    {142, "Module 142"},
    {143, "Module 143"},
    {144, "Module 144"},
    {146, "Control panel 146"},
    {147, "Control panel 147"},
    {148, "Control panel 148"},
    {149, "Module 149"},
    {150, "Module 150"},
    {151, "Wireless keypad 151"},
    {152, "Control panel 152"},
    {153, "Control panel 153"},
    {154, "Control panel 154"},
    {157, "Wireless controller 157"},
    {158, "Wireless controller 158"},
    {159, "Module 159"},
    {160, "Module 160"},
    {161, "Module 161"},
    {162, "Module 162"},
    {163, "Module 163"},
    {165, "Module 165"},
    {166, "Control panel 166"},
    {167, "Control panel 167"},
    {168, "Control panel 168"},
    {169, "Control panel 169"},
    {170, "Control panel 170"},
    {171, "Control panel 171"},
    {172, "Control panel 172"},
    {173, "Control panel 173"},
    {174, "Control panel 174"},
    {175, "Control panel 175"},
    {176, "Wireless keypad 176"},
    {178, "Module 178"},
    {179, "Module 179"},
    {189, "Module 189"},
    {190, "Module 190"},
    {191, "Control panel 191"},
    {193, "Bus expander 193"},
    {194, "Bus expander 194"},
    {195, "Bus expander 195"},
    {196, "Bus expander 196"},
    {197, "Bus expander 197"},
    {198, "Bus expander 198"},
    {199, "Bus expander 199"},
    {200, "Bus expander 200"},
    {201, "Bus expander 201"},
    {202, "Bus expander 202"},
    {203, "Bus expander 203"},
    {204, "Bus expander 204"},
    {205, "Bus expander 205"},
    {206, "Bus expander 206"},
    {207, "Bus expander 207"},
    {208, "Module 208"},
    {209, "Module 209"},
    {210, "Bus module 210"},
    {211, "Bus module 211"},
    {212, "Bus module 212"},
    {213, "Bus module 213"},
    {214, "Bus module 214"},
    {215, "Module 215"},
    {216, "Module 216"},
    {217, "Module 217"},
    {218, "Wireless controller 218"},
    {219, "Wireless controller 219"},
    {220, "Module 220"},
    {223, "Module 223"},
    {224, "Module 224"},
    {225, "Module 225"},
    {226, "Module 226"},
    {227, "Module 227"},
    {228, "Module 228"},
    {229, "Module 229"},
    {230, "Wireless keypad 230"},
    {231, "GSM communicator 231"},
    {232, "GPRS module 232"},
    {233, "Module 233"},
    {234, "Module 234"},
    {235, "Module 235"},
    {236, "Module 236"},
    {237, "Module 237"},
    {238, "Module 238"},
    {239, "Module 239"},
    {240, "Module 240"},
    {241, "Control panel 241"},
    {242, "Control panel 242"},
    {243, "Control panel 243"},
    {244, "Control panel 244"},
    {245, "Control panel 245"},
    {246, "Control panel 246"},
    {247, "Control panel 247"},
    {248, "Control panel 248"},
    {249, "Bus module 249"},
    {250, "Bus module 250"},
    {251, "Bus module 251"},
    {252, "Bus module 252"},
    {253, "Bus module 253"},
    {254, "Module 254"},
    {255, "Module 255"},
    {256, "Wireless controller 256"},
    {257, "Wireless controller 257"},
    {258, "Wireless controller 258"},
    {259, "Wireless controller 259"},
    {261, "GSM system unit 261"},
    {262, "Module 262"},
    {263, "Control panel 263"},
    {264, "Control panel 264"},
    {265, "Control panel 265"},
    {266, "Control panel 266"},
    {294, "Module 294"},
    {295, "Module 295"},
    {296, "Module 296"},
    {297, "Module 297"},
    {298, "Module 298"},
    {299, "Module 299"},
    {300, "Module 300"},
    {301, "Wireless controller 301"},
    {302, "Wireless controller 302"},
    {303, "Wireless controller 303"},
    {304, "Wireless controller 304"},
    {305, "Module 305"},
    {307, "GSM system unit 307"},
    {308, "GSM system unit 308"},
};

// Returned for any code with no row, together with an empty chip note.
constexpr std::string_view kUnknownName = "???";
// Marks an index slot with no row. It cannot clash with a row position, because the table has 259
// rows.
constexpr uint16_t kNoRow = 0xFFFF;

// Built at compile time: one slot for each code from 0 to kLargestListedCode, so 513 slots. Every
// slot starts as kNoRow, and each row then writes its own position into the slot of its code.
// Because codes 1 to 105 are contiguous, code 104 maps to position 103 and code 109 maps to
// position 105, while code 106 stays kNoRow.
constexpr std::array<uint16_t, kLargestListedCode + 1> BuildIndex() {
  std::array<uint16_t, kLargestListedCode + 1> index{};
  index.fill(kNoRow);
  // A duplicate code would make the later row overwrite the earlier one here; RowsAscend rules
  // that out.
  for (size_t i = 0; i < std::size(kRows); ++i) index[kRows[i].code] = uint16_t(i);
  return index;
}

// A constant, so lookups do no work at startup and need no locking.
constexpr auto kIndex = BuildIndex();

// Strict ordering: `>=` rejects equal neighbours as well as rows out of order, so every code
// appears once.
constexpr bool RowsAscend() {
  for (size_t i = 1; i < std::size(kRows); ++i) {
    if (kRows[i - 1].code >= kRows[i].code) return false;
  }
  return true;
}

// Keeps the row count in step with CatalogueKnows and with the tests that count 259 known codes.
static_assert(std::size(kRows) == 259, "the catalogue holds 259 device types");
static_assert(RowsAscend(), "catalogue rows must be ascending and unique by code");
// The rows ascend, so the last row has the largest code. This one check therefore keeps every code
// within kIndex.
static_assert(kRows[std::size(kRows) - 1].code <= kLargestListedCode);

// The range test comes first, so kIndex is never read past slot 512: code 513 and code 65535 give
// nullptr at once. Code 0 passes the range test but finds kNoRow, because no row has code 0.
const CatalogueRow* FindRow(uint16_t code) {
  if (code > kLargestListedCode || kIndex[code] == kNoRow) return nullptr;
  return &kRows[kIndex[code]];
}

}  // namespace

// A known code leaves `code` unchanged and returns views into kRows. An unknown code is reset to
// 0, so a caller can detect the miss by reading `code` afterwards.
DeviceTypeInfo CatalogueLookup(uint16_t& code) {
  const CatalogueRow* row = FindRow(code);
  if (row == nullptr) {
    code = 0;
    // The braces give an empty chip note.
    return {kUnknownName, {}};
  }
  return {row->display_name, row->chip_note};
}

// Uses the same FindRow test as CatalogueLookup, but leaves the code untouched.
bool CatalogueKnows(uint16_t code) { return FindRow(code) != nullptr; }

}  // namespace isp
