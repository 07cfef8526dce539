// The simulated devices by code: what each family's application listens for, where its
// bootloader runs and how it makes itself known, its ready banner, whether it programs itself and
// how it comes back. Written from the device's side, row by row, with the devices' own code
// lists: the tool's tables are a first writing of the same facts and this is the second, so a
// tool whose table says otherwise meets a device that does not enter, or that counts the
// mismatch. Only values of our own choosing (entry phrases and blocks, ready requests, keys) are
// shared with the tool.
#include "sim/family_setup.h"

#include <array>
#include <span>

#include "firmware/code_set.h"
#include "firmware/size_classes.h"
#include "link/entry_data.h"
#include "link/family_entry_data.h"
#include "sim/device_frames.h"

namespace isp::sim {
namespace {

using Entry = FamilySetup::Entry;
using Boot = FamilySetup::Boot;
using Form = FamilySetup::TriggerForm;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t Baud(uint16_t divisor) { return 115200 / divisor; }
constexpr CodeSet Only(uint16_t code) { return {{code, code}}; }

// The module that is a bus module on RS-485 and a plain serial device without it. Its direct
// form's frames are those of the plain serial devices: its frames are chosen by a code of no
// frame kind.
constexpr uint16_t kBusOrDirectModule = 199;
constexpr uint16_t kDirectFormFrameCode = 30199;

// When a bootloader announces its ready banner without being asked.
enum class Announce : uint8_t {
  kNever,       // it is asked for it (when it has a ready request)
  kAlways,      // after every entry
  kFirstEntry,  // after the entry from its application, not after restarting by itself
};

struct DeviceRow {
  CodeSet codes;
  Entry entry;
  Boot boot;
  uint16_t app_divisor = 1;
  char app_parity = 'N';
  std::span<const uint8_t> trigger{};
  int lead_ff = 0;
  uint16_t lead_gap_ms = 0;
  uint16_t split_ms = 0;
  uint16_t keyed_divisor = 1;    // the first sign of a keyed or plain bootloader
  uint16_t boot_divisor = 1;     // the bootloader's line after the entry
  uint16_t reentry_divisor = 1;  // where it prompts after restarting by itself
  bool strict = true;
  Form form = Form::kBytes;
  // The request its bootloader answers with the ready banner; empty: it is never asked.
  std::span<const uint8_t> ready{};
  Announce announces = Announce::kNever;
  // How its bootloader makes itself known after restarting by itself: those entered by
  // identification wait to be identified again, the others prompt.
  Boot reentry_boot = Boot::kPrompt;
  IdentForm identity = IdentForm::kY;
  bool port_vanishes = false;  // the entry restarts it as a new USB-serial port
  bool ready_at_once = false;  // its bootloader runs as soon as the trigger has arrived
};

constexpr int kWake = 8;  // the wake-up's FF bytes before a phrase

Bytes Join(std::initializer_list<std::span<const uint8_t>> parts) {
  Bytes out;
  for (std::span<const uint8_t> p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Triggers made of several pieces.
const Bytes kCyclingWithParameter = Join({kCyclingFamilyPhrase, Bytes{3}});
const Bytes kCyclingWithWord = Join({kCyclingFamilyPhrase, Bytes{0x96, 0x03}});
const Bytes kFixedWithTail = Join({kFixedFamilyPhrase, Bytes{0xF3, 0xFF}});
const Bytes kSlowTableFirstRow = Join({kSlowTablePhrase, Bytes{0x5E, 0x18}});
const Bytes kMidTableFirstRow = Join({kSlowTablePhrase, Bytes{0x6A, 0x51}});
const Bytes kFastTableFirstRow = Join({kFastTablePhrase, Bytes{0x71, 0xC3}});
const Bytes kPreBlockThenDoubleFf = Join({kDoubleFfPreBlock8, Bytes{0xFF, 0xFF}, kDoubleFfBlock5});
const Bytes kModemThenPhrase =
    Join({Bytes{'a'}, Bytes{'a', 't', 'e', '0', '\r'}, Bytes{'a', 't', 'e', '0', '\r'},
          Bytes(kWake, 0xFF), kModemFamilyPhrase});

// The families, each row with the codes it serves (no code in two rows).
const std::array kRows{
    DeviceRow{.codes = {{146, 148}, {152, 153}, {169, 175}, {209, 209}, {215, 216}, {220, 220},
                        {223, 224}, {229, 229}, {241, 248}, {263, 266}},
              .entry = Entry::kSealed,
              .boot = Boot::kKeyed,
              .app_divisor = 6,
              .ready = kReadyRequestA},
    DeviceRow{.codes = {{157, 158}, {218, 219}, {256, 259}, {301, 304}},
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .app_divisor = 3,
              .trigger = kKeyedBlock12,
              .lead_ff = kWake,
              .ready = kReadyRequestA},
    DeviceRow{.codes = {{26, 26}, {137, 137}, {160, 160}, {162, 163}, {232, 232}, {305, 305}},
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .trigger = kKeyedEntryPhrase,
              .lead_ff = kWake,
              .split_ms = 200,
              .ready = kReadyRequestA},
    DeviceRow{.codes = Only(161),
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .app_divisor = 3,
              .trigger = kKeyedBlock4,
              .lead_ff = kWake,
              .ready = kReadyRequestA},
    DeviceRow{.codes = Only(178),
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .trigger = kKeyedBlock24,
              .lead_ff = kWake,
              .ready = kReadyRequestA},
    DeviceRow{.codes = {{90, 90}, {93, 93}, {112, 112}, {136, 136}, {150, 150}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 24,
              .trigger = kReopenBlock16,
              .lead_ff = kWake,
              .split_ms = 200,
              .ready = kReadyRequestB},
    DeviceRow{.codes = Only(kBusOrDirectModule),
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .app_divisor = 6,
              .trigger = kDirectEntryBlock16,
              .lead_ff = kWake,
              .split_ms = 200,
              .keyed_divisor = 18,
              .boot_divisor = 18,
              .reentry_divisor = 18,
              .ready = kReadyRequestD},
    DeviceRow{.codes = {{28, 28}, {38, 38}, {81, 82}, {97, 97}},
              .entry = Entry::kOperator,
              .boot = Boot::kKeyed,
              .keyed_divisor = 24,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .ready = kReadyRequestA},
    DeviceRow{.codes = Only(109),
              .entry = Entry::kOperator,
              .boot = Boot::kPlain,
              .keyed_divisor = 24,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .ready = kReadyRequestA},
    DeviceRow{.codes = {{101, 101}, {114, 115}},
              .entry = Entry::kOperator,
              .boot = Boot::kKeyed,
              .keyed_divisor = 12,
              .boot_divisor = 12,
              .reentry_divisor = 12,
              .ready = kReadyRequestA},
    DeviceRow{.codes = Only(51),
              .entry = Entry::kOperator,
              .boot = Boot::kKeyed,
              .keyed_divisor = 2,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .ready = kReadyRequestA},
    DeviceRow{.codes = {{149, 149}, {151, 151}, {176, 176}},
              .entry = Entry::kOperator,
              .boot = Boot::kKeyed,
              .ready = kReadyRequestA},
    // The cycling families listen on one speed and hear the tries on the others as noise.
    DeviceRow{.codes = {{29, 30}, {37, 37}, {42, 42}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 12,
              .trigger = kCyclingWithParameter,
              .lead_ff = kWake,
              .split_ms = 60,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .strict = false,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{12, 12}, {25, 25}, {27, 27}, {33, 33}, {36, 36}, {40, 40}, {61, 61}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 6,
              .trigger = kCyclingWithWord,
              .lead_ff = kWake,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .strict = false,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{17, 17}, {31, 32}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 2,
              .trigger = kFixedWithTail,
              .lead_ff = kWake,
              .boot_divisor = 2,
              .reentry_divisor = 6,
              .ready = kReadyRequestC},
    DeviceRow{.codes = Only(65),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 6,
              .app_parity = 'E',
              .trigger = kMidTableFirstRow,
              .lead_ff = kWake,
              .split_ms = 200,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .strict = false,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{21, 23}, {49, 49}, {52, 52}, {92, 92}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 24,
              .app_parity = 'E',
              .trigger = kSlowTableFirstRow,
              .lead_ff = kWake,
              .split_ms = 200,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .strict = false,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{35, 35}, {102, 103}, {123, 123}, {127, 127}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_parity = 'E',
              .trigger = kFastTableFirstRow,
              .lead_ff = kWake,
              .split_ms = 200,
              .strict = false,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{14, 15}, {20, 20}},
              .entry = Entry::kBusSlot,
              .boot = Boot::kPrompt,
              .boot_divisor = 2,
              .reentry_divisor = 6,
              .ready = kReadyRequestD},
    DeviceRow{.codes = Only(16),
              .entry = Entry::kBusSlot,
              .boot = Boot::kPrompt,
              .boot_divisor = 4,
              .reentry_divisor = 12,
              .ready = kReadyRequestD},
    DeviceRow{.codes = {{59, 60}, {227, 227}},
              .entry = Entry::kBusSlot,
              .boot = Boot::kPrompt,
              .ready = kReadyRequestD},
    DeviceRow{.codes = {{166, 168}},
              .entry = Entry::kUnlock,
              .boot = Boot::kSilent,
              .reentry_boot = Boot::kSilent,
              .identity = IdentForm::kL},
    DeviceRow{.codes = Only(179),
              .entry = Entry::kRestartText,
              .boot = Boot::kSilent,
              .reentry_boot = Boot::kSilent,
              .identity = IdentForm::kW},
    DeviceRow{.codes = {{208, 208}, {210, 214}, {228, 228}, {233, 238}, {249, 253}, {300, 300}},
              .entry = Entry::kOperator,
              .boot = Boot::kSilent,
              .reentry_boot = Boot::kSilent,
              .identity = IdentForm::kComplement},
    DeviceRow{.codes = {{117, 117}, {139, 139}},
              .entry = Entry::kNone,
              .boot = Boot::kSilent,
              .ready = kReadyRequestD},
    // The bus modules wait in their bootloaders; those of the 'S' kind identify themselves in the
    // complement form.
    DeviceRow{.codes = {{159, 159}, {193, 198}, {200, 207}},
              .entry = Entry::kNone,
              .boot = Boot::kSilent},
    DeviceRow{.codes = {{190, 190}, {217, 217}, {225, 226}, {294, 299}},
              .entry = Entry::kNone,
              .boot = Boot::kSilent,
              .identity = IdentForm::kComplement},
    DeviceRow{.codes = {{53, 55},
                        {68, 75},
                        {80, 80},
                        {83, 85},
                        {88, 88},
                        {111, 111},
                        {118, 122},
                        {124, 126},
                        {132, 132},
                        {134, 134},
                        {143, 143},
                        {230, 230}},
              .entry = Entry::kOperator,
              .boot = Boot::kPrompt,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{2, 2}, {45, 46}},
              .entry = Entry::kOperator,
              .boot = Boot::kPrompt,
              .boot_divisor = 3,
              .reentry_divisor = 3,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{4, 4}, {44, 44}, {110, 110}},
              .entry = Entry::kOperator,
              .boot = Boot::kPrompt,
              .boot_divisor = 12,
              .reentry_divisor = 12,
              .ready = kReadyRequestB},
    DeviceRow{.codes = Only(66),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 3,
              .trigger = kPromptFamilyPhrase,
              .lead_ff = kWake,
              .boot_divisor = 3,
              .reentry_divisor = 3,
              .ready = kReadyRequestB},
    DeviceRow{.codes = Only(255),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 12,
              .trigger = kPromptFamilyPhrase,
              .lead_ff = kWake,
              .boot_divisor = 12,
              .reentry_divisor = 12,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{6, 6}, {57, 57}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 24,
              .trigger = kPromptFamilyPhrase,
              .lead_ff = kWake,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .form = Form::kRandomTail,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{19, 19}, {56, 56}, {104, 104}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 24,
              .trigger = kPromptFamilyPhrase,
              .lead_ff = kWake,
              .split_ms = 200,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{1, 1}, {9, 9}, {58, 58}, {254, 254}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 24,
              .trigger = kPromptFamilyPhrase,
              .lead_ff = kWake,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{67, 67}, {89, 89}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 96,
              .trigger = kDoubleFfBlock14,
              .lead_ff = 2,
              .lead_gap_ms = 60,
              .split_ms = 200,
              .ready = kReadyRequestB},
    DeviceRow{.codes = Only(91),
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .app_divisor = 12,
              .trigger = kDoubleFfBlock5,
              .lead_ff = 2,
              .lead_gap_ms = 60,
              .split_ms = 200,
              .keyed_divisor = 12,
              .boot_divisor = 12,
              .reentry_divisor = 12,
              .ready = kReadyRequestA},
    // Its frames carry no split delay; the pieces come in order in their frames.
    DeviceRow{.codes = Only(94),
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .trigger = kPreBlockThenDoubleFf,
              .ready = kReadyRequestA},
    DeviceRow{.codes = {{113, 113}, {128, 128}, {133, 133}},
              .entry = Entry::kTrigger,
              .boot = Boot::kKeyed,
              .trigger = kDoubleFfBlock5,
              .lead_ff = 2,
              .lead_gap_ms = 60,
              .split_ms = 200,
              .ready = kReadyRequestA},
    DeviceRow{.codes = Only(79),
              .entry = Entry::kTrigger,
              .boot = Boot::kSilent,
              .trigger = kFfTrainBlock,
              .lead_ff = 256,
              .lead_gap_ms = 200,
              .split_ms = 50,
              .ready = kReadyRequestD,
              .ready_at_once = true},
    DeviceRow{.codes = {{76, 78}, {239, 239}},
              .entry = Entry::kTrigger,
              .boot = Boot::kSilent,
              .app_divisor = 12,
              .trigger = kFfTrainBlock,
              .lead_ff = 256,
              .lead_gap_ms = 200,
              .split_ms = 50,
              .boot_divisor = 12,
              .reentry_divisor = 12,
              .ready = kReadyRequestD,
              .ready_at_once = true},
    DeviceRow{.codes = Only(62),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .trigger = kBlockThenFf16Variant,
              .ready = kReadyRequestD},
    DeviceRow{.codes = Only(50),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .trigger = kBlockThenFf16,
              .ready = kReadyRequestD},
    DeviceRow{.codes = {{95, 95}, {129, 129}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .trigger = kRkRestartBlock9,
              .ready = kReadyRequestD},
    DeviceRow{.codes = {{24, 24}, {86, 86}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 2,
              .trigger = kHexTextEntryRequest,
              .boot_divisor = 2,
              .reentry_divisor = 2,
              .ready = kReadyRequestD},
    DeviceRow{.codes = Only(18),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 2,
              .trigger = kReopenFamilyPhrase,
              .lead_ff = kWake,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{3, 3}, {5, 5}, {8, 8}, {13, 13}, {47, 48}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 6,
              .trigger = kReopenFamilyPhrase,
              .lead_ff = kWake,
              .ready = kReadyRequestC},
    DeviceRow{.codes = {{63, 64}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .trigger = kFastFamilyPhrase,
              .lead_ff = kWake,
              .ready = kReadyRequestC},
    DeviceRow{.codes = Only(116),
              .entry = Entry::kTrigger,
              .boot = Boot::kSilent,
              .trigger = kAnnounceBlock16,
              .announces = Announce::kAlways},
    DeviceRow{.codes = Only(7),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 24,
              .trigger = kEntryRequest9,
              .boot_divisor = 24,
              .reentry_divisor = 24,
              .ready = kReadyRequestD},
    DeviceRow{.codes = Only(10),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 12,
              .trigger = kEntryRequest7,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .ready = kReadyRequestD},
    DeviceRow{.codes = Only(11),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 12,
              .trigger = kModemThenPhrase,
              .boot_divisor = 12,
              .reentry_divisor = 12,
              .ready = kReadyRequestD},
    DeviceRow{.codes = {{34, 34}, {99, 99}, {231, 231}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 6,
              .trigger = kEntryCommand18,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .form = Form::kStuffedCommand,
              .ready = kReadyRequestB},
    DeviceRow{.codes = {{135, 135}, {140, 140}},
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 6,
              .trigger = kSplitBlock7,
              .split_ms = 50,
              .boot_divisor = 6,
              .reentry_divisor = 6,
              .ready = kReadyRequestB},
    DeviceRow{.codes = Only(240),
              .entry = Entry::kTrigger,
              .boot = Boot::kPrompt,
              .app_divisor = 2,
              .trigger = kBlock8At57600,
              .boot_divisor = 2,
              .reentry_divisor = 2,
              .ready = kReadyRequestB},
    // They restart as USB-serial devices: the port goes away and comes back, and the bootloader
    // announces itself on it.
    DeviceRow{.codes = {{43, 43}, {87, 87}, {96, 96}, {98, 98}, {130, 130}},
              .entry = Entry::kTrigger,
              .boot = Boot::kSilent,
              .trigger = kRestartBlock13,
              .announces = Announce::kFirstEntry,
              .port_vanishes = true},
};

// The faster lines of the devices that have one: the speed command and the new speed.
struct RaiseRow {
  CodeSet codes;
  uint8_t command[3];
  uint32_t baud;
};
constexpr RaiseRow kRaises[] = {
    {.codes = Only(21), .command = {0x3A, 0x00, 0x4E}, .baud = 6400},
    {.codes = {{49, 49}, {92, 92}}, .command = {0x3A, 0x00, 0x1A}, .baud = 19200},
    {.codes = Only(52), .command = {0x3A, 0x00, 0x0D}, .baud = 38400},
    {.codes = {{34, 34}, {90, 90}, {99, 99}, {112, 112}, {143, 143}, {149, 149}, {231, 231}},
     .command = {0x3A, 0x0B, 0x08},
     .baud = 115200},
    {.codes = Only(kBusOrDirectModule), .command = {0x3A, 0x01, 0x34}, .baud = 19200},
};

// The bus modules' calls: their own three letters, upper and lower case; one answers with the
// letters of another module.
struct BusRow {
  uint16_t code;
  const BusSlotTexts* texts;
  const BusSlotTexts* answer;
};
constexpr BusRow kBusRows[] = {
    {.code = 14, .texts = &kBusTexts14, .answer = &kBusTexts14},
    {.code = 15, .texts = &kBusTexts15, .answer = &kBusTexts14},
    {.code = 16, .texts = &kBusTexts16, .answer = &kBusTexts16},
    {.code = 20, .texts = &kBusTexts20, .answer = &kBusTexts20},
    {.code = 59, .texts = &kBusTexts59, .answer = &kBusTexts59},
    {.code = 60, .texts = &kBusTexts60, .answer = &kBusTexts60},
    {.code = 227, .texts = &kBusTexts227, .answer = &kBusTexts227},
};

// The ready banners; every device of no row gives the plain one.
struct BannerRow {
  CodeSet codes;
  const char* banner;
};
constexpr BannerRow kBanners[] = {
    // The wireless controllers.
    {.codes = {{157, 158}, {218, 219}, {256, 259}, {301, 304}}, .banner = "ISP READY"},
    // The communication modules.
    {.codes = {{26, 26}, {34, 34}, {99, 99}, {137, 137}, {231, 232}, {305, 305}},
     .banner = "ISP-Ready"},
    // The wireless keypad and its radio part.
    {.codes = {{28, 28}, {176, 176}}, .banner = "KP SP-Ready"},
};
constexpr char kPlainBanner[] = "ISP ready";

constexpr int kDefaultProfile = 16;
// After coming back as a new port, the bootloader announces itself once the tool has had time
// to open it.
constexpr uint32_t kAnnounceAfterReturnMs = 2000;

// ---- Self-programming ----
// The devices that program themselves from the image written into their memory, after the
// restart command that follows the page writes.
constexpr CodeSet kProgramsItself{
    {26, 26},   {28, 30},   {34, 34},   {37, 39},   {41, 42},   {99, 100},  {102, 102},
    {105, 105}, {116, 116}, {119, 125}, {131, 131}, {135, 138}, {140, 140}, {144, 144},
    {146, 148}, {150, 150}, {152, 154}, {157, 160}, {162, 163}, {165, 165}, {169, 176},
    {178, 178}, {189, 191}, {208, 209}, {215, 220}, {223, 229}, {231, 248}, {256, 259},
    {261, 261}, {263, 266}, {294, 305}, {307, 308}};
// How the device goes on after the end of its programming, as its family continues.
enum class Continue : uint8_t {
  kFirstEntry,  // as at first: its application, or its bootloader where only the operator could
                // have started it
  kReentry,     // its bootloader, restarted by itself
  kPrompted,    // its bootloader, whose prompt was the sign
  kAnnouncing,  // its bootloader, on a port that went away and came back
};
struct ProgrammingRow {
  CodeSet codes;
  const char* sign;   // empty: none
  bool port_returns;  // its port goes away while it programs itself and comes back
  Continue then;
};
// The first row that holds the code applies; the last holds every device that programs itself.
constexpr ProgrammingRow kProgrammingRows[] = {
    {.codes = {{102, 102}, {119, 125}, {136, 136}, {150, 150}, {239, 239}},
     .sign = "run",
     .port_returns = false,
     .then = Continue::kFirstEntry},
    {.codes = {{29, 30}, {37, 37}, {42, 42}, {135, 135}, {140, 140}, {227, 227}, {240, 240}},
     .sign = "?",
     .port_returns = false,
     .then = Continue::kPrompted},
    {.codes = {{28, 28}, {38, 38}, {176, 176}},
     .sign = "rdy",
     .port_returns = false,
     .then = Continue::kFirstEntry},
    {.codes = {{26, 26},   {34, 34},   {99, 99},   {137, 137}, {146, 148}, {152, 153},
               {157, 158}, {160, 160}, {162, 163}, {169, 175}, {178, 178}, {209, 209},
               {215, 216}, {218, 220}, {223, 224}, {229, 229}, {231, 232}, {241, 248},
               {256, 259}, {263, 266}, {301, 305}},
     .sign = "rdy",
     .port_returns = false,
     .then = Continue::kReentry},
    // No sign: its bootloader answers again once it is done.
    {.codes = {{138, 138}, {159, 159}, {189, 190}, {208, 208}, {217, 217}, {225, 226},
               {228, 228}, {233, 238}, {294, 300}},
     .sign = "",
     .port_returns = false,
     .then = Continue::kReentry},
    {.codes = kProgramsItself, .sign = "", .port_returns = true, .then = Continue::kAnnouncing},
};
// The speed of the sign; any speed for the codes of no row.
struct SignSpeedRow {
  CodeSet codes;
  uint16_t divisor;
};
constexpr SignSpeedRow kSignSpeeds[] = {
    {.codes = {{26, 26},   {102, 102}, {119, 125}, {136, 137}, {146, 148}, {150, 150},
               {152, 153}, {157, 158}, {160, 160}, {162, 163}, {169, 175}, {178, 178},
               {209, 209}, {215, 216}, {218, 220}, {223, 224}, {227, 227}, {229, 229},
               {232, 232}, {239, 239}, {241, 248}, {256, 259}, {263, 266}, {301, 305}},
     .divisor = 1},
    {.codes = {{28, 28}, {38, 38}, {176, 176}}, .divisor = 24},
    {.codes = {{29, 30}, {34, 34}, {37, 37}, {42, 42}, {99, 99}, {135, 135}, {140, 140},
               {231, 231}},
     .divisor = 6},
    {.codes = Only(240), .divisor = 2},
};
// The devices that, back in their bootloader after programming themselves, start the new
// firmware by themselves once the port is closed: they are sent no restart command.
constexpr CodeSet kLeavesByItself{{102, 102}, {116, 116}, {119, 125},
                                  {136, 136}, {150, 150}, {239, 239}};
// From the restart to the sign: longer than the tool's quiet pause after the restart, well
// inside every family's time limit.
constexpr uint32_t kProgrammingMs = 6000;
constexpr uint32_t kPortGoneAfterMs = 400;

// ---- Services of the application and the bootloader ----
// Devices that erase each page as it is written: they take no erase command.
constexpr CodeSet kErasesAsWritten{{28, 30}, {37, 38}, {42, 42}, {176, 176}};
// Keypads with a region mask, and their factory region: the "W" mask.
constexpr CodeSet kRegionKeypads{{19, 19}, {56, 56}, {104, 104}};
constexpr uint8_t kFactoryRegion[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Keypads with a factory serial number, and their factory record: a valid number and a device
// value.
constexpr CodeSet kSerialNumberKeypads{{28, 28},   {38, 38},   {118, 118}, {134, 134},
                                       {151, 151}, {176, 176}, {230, 230}};
constexpr uint32_t kFactorySerialNumber = 0x01E240;  // 123456
constexpr uint32_t kFactoryDeviceValue = 0x3C5A9617;
// Devices whose application restores its default settings after the text handshake.
constexpr CodeSet kRestoresDefaults{{12, 12}, {25, 25}, {27, 27}, {29, 30}, {33, 33},
                                    {36, 37}, {40, 40}, {42, 42}, {61, 61}};

template <typename Row, size_t N>
const Row* RowOf(const Row (&rows)[N], uint16_t code) {
  for (const Row& row : rows) {
    if (row.codes.has(code)) return &row;
  }
  return nullptr;
}

const DeviceRow* FamilyOf(uint16_t code) {
  for (const DeviceRow& row : kRows) {
    if (row.codes.has(code)) return &row;
  }
  return nullptr;
}

std::string BannerOf(uint16_t code) {
  const BannerRow* row = RowOf(kBanners, code);
  return row != nullptr ? row->banner : kPlainBanner;
}

// The bootloader's form after the entry of `row` (nullptr: a code of no row), or after the
// device restarted into its bootloader by itself.
FamilySetup::BootForm FormOf(const DeviceRow* row, bool restarted) {
  const DeviceRow plain{.codes = {}, .entry = Entry::kOperator, .boot = Boot::kPrompt};
  const DeviceRow& r = row != nullptr ? *row : plain;
  FamilySetup::BootForm form;
  form.boot = r.boot;
  form.keyed_baud = Baud(r.keyed_divisor);
  form.boot_baud = Baud(restarted ? r.reentry_divisor : r.boot_divisor);
  if (restarted && r.entry != Entry::kNone) form.boot = r.reentry_boot;
  form.announces = r.announces == Announce::kAlways ||
                   (r.announces == Announce::kFirstEntry && !restarted);
  form.expects_ready = !form.announces && !r.ready.empty();
  return form;
}

void SetSelfProgramming(FamilySetup& s, const DeviceRow* row) {
  const uint16_t code = s.code;
  s.self_programming = kProgramsItself.has(code);
  if (!s.self_programming) return;
  const ProgrammingRow* programming = RowOf(kProgrammingRows, code);
  s.programming.text = programming->sign;
  s.programming.after_ms = kProgrammingMs;
  s.programming.port_vanishes = programming->port_returns;
  s.programming.gone_after_ms = kPortGoneAfterMs;
  s.programming.back_after_ms = kProgrammingMs;
  const SignSpeedRow* speed = RowOf(kSignSpeeds, code);
  s.programming.baud = speed != nullptr ? Baud(speed->divisor) : 0;
  s.leaves_by_itself = kLeavesByItself.has(code);
  using After = FamilySetup::AfterProgramming;
  switch (programming->then) {
    case Continue::kFirstEntry: {
      const bool operator_entry = row == nullptr || row->entry == Entry::kOperator;
      s.after_programming = operator_entry ? After::kBootloader : After::kApplication;
      s.programmed_form = FormOf(row, /*restarted=*/false);
      break;
    }
    case Continue::kReentry:
      s.after_programming = After::kBootloader;
      s.programmed_form = FormOf(row, /*restarted=*/true);
      break;
    case Continue::kPrompted:
      s.after_programming = After::kPrompted;
      s.programmed_form = FormOf(row, /*restarted=*/true);
      break;
    case Continue::kAnnouncing:
      s.after_programming = After::kAnnouncing;
      s.programmed_form = FormOf(row, /*restarted=*/true);
      break;
  }
}

}  // namespace

FamilySetup FamilySetup::ForCode(uint16_t code, bool restarted) {
  FamilySetup s;
  s.code = code;
  s.frame_code = code == kBusOrDirectModule ? kDirectFormFrameCode : code;
  const DeviceRow* family = FamilyOf(code);
  if (family != nullptr) {
    s.entry = family->entry;
    s.app_baud = Baud(family->app_divisor);
    s.app_parity = family->app_parity == 'E' ? Parity::kEven : Parity::kNone;
    s.strict_line = family->strict;
    s.trigger.assign(family->trigger.begin(), family->trigger.end());
    s.trigger_form = family->form;
    s.lead_ff = family->lead_ff;
    s.lead_gap_ms = family->lead_gap_ms;
    s.split_ms = family->split_ms;
    s.ready_request.assign(family->ready.begin(), family->ready.end());
    s.port_vanishes = family->port_vanishes;
  }
  s.keyed = {.initial_state = kKeyedInitialState,
             .key_tail = Bytes(std::begin(kKeyRequestTail), std::end(kKeyRequestTail)),
             .new_state = 0x6D2B79F5u ^ code};
  s.plain_block.assign(std::begin(kPlainEntryBlock), std::end(kPlainEntryBlock));
  for (const BusRow& row : kBusRows) {
    if (row.code != code) continue;
    s.bus_phrase_a.assign(std::begin(row.texts->upper), std::end(row.texts->upper));
    s.bus_phrase_b.assign(std::begin(row.texts->lower), std::end(row.texts->lower));
    s.bus_answer.assign(std::begin(row.answer->upper), std::end(row.answer->upper));
  }
  if (s.port_vanishes) s.restart_ms = s.back_after_ms + kAnnounceAfterReturnMs;
  if (s.entry == Entry::kSealed || s.entry == Entry::kUnlock || s.entry == Entry::kRestartText) {
    s.restart_ms = 0;  // the restart itself takes its time
  }
  if (family != nullptr && family->ready_at_once) s.restart_ms = 0;  // no prompt is awaited

  // A device that restarted by itself waits in its bootloader and prompts once it can.
  s.restarted = restarted;
  const BootForm form = FormOf(family, restarted);
  if (restarted && s.entry != Entry::kNone) s.entry = Entry::kOperator;
  s.boot = form.boot;
  s.keyed_baud = form.keyed_baud;
  s.boot_baud = form.boot_baud;
  s.announces = form.announces;
  s.expects_ready = form.expects_ready;
  s.banner = BannerOf(code);
  if (const RaiseRow* raise = RowOf(kRaises, code)) {
    s.raise_command.assign(std::begin(raise->command), std::end(raise->command));
    s.raised_baud = raise->baud;
  }
  // The CRC-32 panels' replies carry the extra FF the tool expects.
  s.relay_ff = kCrc32Codes.has(code);

  s.bootloader.type = s.frame_code;
  s.bootloader.identity.form = family != nullptr ? family->identity : IdentForm::kY;
  s.bootloader.identity.type = code;
  s.bootloader.profile = kDefaultProfile;
  if (const std::optional<ImageSizeClass> size = SizeClassForProfile(kDefaultProfile)) {
    s.bootloader.flash.assign(size->image_size(), SerialBootloader::kErased);
  }
  s.bootloader.erases_as_written = kErasesAsWritten.has(code);

  if (kRegionKeypads.has(code)) {
    s.region_mask.assign(std::begin(kFactoryRegion), std::end(kFactoryRegion));
  }
  s.keeps_serial_number = kSerialNumberKeypads.has(code);
  if (s.keeps_serial_number) {
    s.serial_number = kFactorySerialNumber;
    s.serial_device_value = kFactoryDeviceValue;
  }
  if (kRestoresDefaults.has(code)) s.handshake_baud = s.app_baud;
  SetSelfProgramming(s, family);
  return s;
}

}  // namespace isp::sim
