// The simulated devices by code: what each family's application listens for, and where its
// bootloader runs. Written from the device's side, row by row: a tool whose entry table says
// otherwise meets a device that does not enter, or that counts the mismatch.
#include "sim/family_setup.h"

#include <array>
#include <span>

#include "firmware/device_sets.h"
#include "firmware/size_classes.h"
#include "link/entry_data.h"
#include "procedure/entry_rules.h"
#include "procedure/entry_table.h"
#include "link/family_entry_data.h"

namespace isp::sim {
namespace {

using Entry = FamilySetup::Entry;
using Boot = FamilySetup::Boot;
using Form = FamilySetup::TriggerForm;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t Baud(uint16_t divisor) { return 115200 / divisor; }

struct DeviceRow {
  const CodeSet* codes;
  uint16_t only;
  const CodeSet* subset;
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

  bool Serves(uint16_t code) const {
    return (codes == nullptr || codes->has(code)) && (only == 0 || only == code) &&
           (subset == nullptr || subset->has(code));
  }
};

constexpr int kWake = 8;  // the wake-up's FF bytes before a phrase
constexpr uint16_t kRadioModuleCode = 179;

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

const std::array kRows{
    DeviceRow{&kSealedKeyedEntry, 0, nullptr, Entry::kSealed, Boot::kKeyed, 6},
    DeviceRow{&kBlockKeyedEntry, 0, nullptr, Entry::kTrigger, Boot::kKeyed, 3, 'N', kKeyedBlock12,
              kWake},
    DeviceRow{&kPhraseKeyedEntry, 0, nullptr, Entry::kTrigger, Boot::kKeyed, 1, 'N',
              kKeyedEntryPhrase, kWake, 0, 200},
    DeviceRow{nullptr, 161, nullptr, Entry::kTrigger, Boot::kKeyed, 3, 'N', kKeyedBlock4, kWake},
    DeviceRow{nullptr, 178, nullptr, Entry::kTrigger, Boot::kKeyed, 1, 'N', kKeyedBlock24, kWake},
    DeviceRow{&kBlockReopenEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 24, 'N',
              kReopenBlock16, kWake, 0, 200},
    DeviceRow{nullptr, kBusOrDirectCode, nullptr, Entry::kTrigger, Boot::kKeyed, 6, 'N',
              kDirectEntryBlock16, kWake, 0, 200, 18, 18, 18},
    DeviceRow{&kSlowKeyedEntry,
              0,
              nullptr,
              Entry::kOperator,
              Boot::kKeyed,
              1,
              'N',
              {},
              0,
              0,
              0,
              24,
              24,
              24},
    DeviceRow{
        nullptr, 109, nullptr, Entry::kOperator, Boot::kPlain, 1, 'N', {}, 0, 0, 0, 24, 24, 24},
    DeviceRow{&kKeyedAt9600Entry,
              0,
              nullptr,
              Entry::kOperator,
              Boot::kKeyed,
              1,
              'N',
              {},
              0,
              0,
              0,
              12,
              12,
              12},
    DeviceRow{nullptr, 51, nullptr, Entry::kOperator, Boot::kKeyed, 1, 'N', {}, 0, 0, 0, 2, 6, 6},
    DeviceRow{&kFastKeyedEntry, 0, nullptr, Entry::kOperator, Boot::kKeyed},
    // The cycling families listen on one speed and hear the tries on the others as noise.
    DeviceRow{&kCyclingEntry, 0, &kCyclingWithParameterEntry, Entry::kTrigger, Boot::kPrompt, 12,
              'N', kCyclingWithParameter, kWake, 0, 60, 1, 6, 6, false},
    DeviceRow{&kCyclingEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 6, 'N', kCyclingWithWord,
              kWake, 0, 0, 1, 6, 6, false},
    DeviceRow{&kFixedEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 2, 'N', kFixedWithTail,
              kWake, 0, 0, 1, 2, 6},
    DeviceRow{&kSlowTableEntry, 65, nullptr, Entry::kTrigger, Boot::kPrompt, 6, 'E',
              kMidTableFirstRow, kWake, 0, 200, 1, 6, 6, false},
    DeviceRow{&kSlowTableEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 24, 'E',
              kSlowTableFirstRow, kWake, 0, 200, 1, 24, 24, false},
    DeviceRow{&kFastTableEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 1, 'E',
              kFastTableFirstRow, kWake, 0, 200, 1, 1, 1, false},
    DeviceRow{nullptr, 14, nullptr, Entry::kBusSlot, Boot::kPrompt, 1, 'N', {}, 0, 0, 0, 1, 2, 6},
    DeviceRow{nullptr, 15, nullptr, Entry::kBusSlot, Boot::kPrompt, 1, 'N', {}, 0, 0, 0, 1, 2, 6},
    DeviceRow{nullptr, 16, nullptr, Entry::kBusSlot, Boot::kPrompt, 1, 'N', {}, 0, 0, 0, 1, 4, 12},
    DeviceRow{nullptr, 20, nullptr, Entry::kBusSlot, Boot::kPrompt, 1, 'N', {}, 0, 0, 0, 1, 2, 6},
    DeviceRow{&kBusSlotEntry, 0, nullptr, Entry::kBusSlot, Boot::kPrompt},  // 59, 60, 227
    DeviceRow{&kUnlockChallengeEntry, 0, nullptr, Entry::kUnlock, Boot::kSilent},
    DeviceRow{nullptr, kRadioModuleCode, nullptr, Entry::kRestartText, Boot::kSilent},
    DeviceRow{&kPowerCycleIdentifyEntry, 0, nullptr, Entry::kOperator, Boot::kSilent},
    DeviceRow{&kWithoutEntrySequence, 0, nullptr, Entry::kNone, Boot::kSilent},
    DeviceRow{&kBusModulesWithoutEntry, 0, nullptr, Entry::kNone, Boot::kSilent},
    DeviceRow{&kServiceFunctionEntry, 0, nullptr, Entry::kOperator, Boot::kPrompt},
    DeviceRow{&kServiceEntryAt38400,
              0,
              nullptr,
              Entry::kOperator,
              Boot::kPrompt,
              1,
              'N',
              {},
              0,
              0,
              0,
              1,
              3,
              3},
    DeviceRow{&kServiceEntryAt9600,
              0,
              nullptr,
              Entry::kOperator,
              Boot::kPrompt,
              1,
              'N',
              {},
              0,
              0,
              0,
              1,
              12,
              12},
    DeviceRow{nullptr, 46, nullptr, Entry::kOperator, Boot::kPrompt, 1, 'N', {}, 0, 0, 0, 1, 3, 3},
    DeviceRow{nullptr, 66, nullptr, Entry::kTrigger, Boot::kPrompt, 3, 'N', kPromptFamilyPhrase,
              kWake, 0, 0, 1, 3, 3},
    DeviceRow{nullptr, 255, nullptr, Entry::kTrigger, Boot::kPrompt, 12, 'N', kPromptFamilyPhrase,
              kWake, 0, 0, 1, 12, 12},
    DeviceRow{&kRandomPhraseEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 24, 'N',
              kPromptFamilyPhrase, kWake, 0, 0, 1, 24, 24, true, Form::kRandomTail},
    DeviceRow{&kSplitPhraseEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 24, 'N',
              kPromptFamilyPhrase, kWake, 0, 200, 1, 24, 24},
    DeviceRow{&kPhrasePromptEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 24, 'N',
              kPromptFamilyPhrase, kWake, 0, 0, 1, 24, 24},
    DeviceRow{&kDoubleFfBlockAt1200, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 96, 'N',
              kDoubleFfBlock14, 2, 60, 200},
    DeviceRow{nullptr, 91, nullptr, Entry::kTrigger, Boot::kKeyed, 12, 'N', kDoubleFfBlock5, 2, 60,
              200, 12, 12, 12},
    // Its frames carry no split delay; the pieces come in order in their frames.
    DeviceRow{nullptr, 94, nullptr, Entry::kTrigger, Boot::kKeyed, 1, 'N', kPreBlockThenDoubleFf},
    DeviceRow{&kDoubleFfBlockFastKeyed, 0, nullptr, Entry::kTrigger, Boot::kKeyed, 1, 'N',
              kDoubleFfBlock5, 2, 60, 200},
    DeviceRow{nullptr, 79, nullptr, Entry::kTrigger, Boot::kSilent, 1, 'N', kFfTrainBlock, 256, 200,
              50},
    DeviceRow{&kFfTrainEntry, 0, nullptr, Entry::kTrigger, Boot::kSilent, 12, 'N', kFfTrainBlock,
              256, 200, 50, 1, 12, 12},
    DeviceRow{nullptr, 62, nullptr, Entry::kTrigger, Boot::kPrompt, 1, 'N', kBlockThenFf16Variant},
    DeviceRow{&kBlockThenFfEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 1, 'N',
              kBlockThenFf16},
    DeviceRow{&kRkBlockReopenEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 1, 'N',
              kRkRestartBlock9},
    DeviceRow{&kHexTextKind, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 2, 'N',
              kHexTextEntryRequest, 0, 0, 0, 1, 2, 2},
    DeviceRow{nullptr, 18, nullptr, Entry::kTrigger, Boot::kPrompt, 2, 'N', kReopenFamilyPhrase,
              kWake},
    DeviceRow{&kPhraseReopenEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 6, 'N',
              kReopenFamilyPhrase, kWake},
    DeviceRow{&kPhraseAt115200Entry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 1, 'N',
              kFastFamilyPhrase, kWake},
    DeviceRow{nullptr, 116, nullptr, Entry::kTrigger, Boot::kSilent, 1, 'N', kAnnounceBlock16},
    DeviceRow{nullptr, 7, nullptr, Entry::kTrigger, Boot::kPrompt, 24, 'N', kEntryRequest9, 0, 0, 0,
              1, 24, 24},
    DeviceRow{nullptr, 10, nullptr, Entry::kTrigger, Boot::kPrompt, 12, 'N', kEntryRequest7, 0, 0,
              0, 1, 6, 6},
    DeviceRow{nullptr, 11, nullptr, Entry::kTrigger, Boot::kPrompt, 12, 'N', kModemThenPhrase, 0, 0,
              0, 1, 12, 12},
    DeviceRow{&kCommandPromptEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 6, 'N',
              kEntryCommand18, 0, 0, 0, 1, 6, 6, true, Form::kStuffedCommand},
    DeviceRow{&kSplitBlockPromptEntry, 0, nullptr, Entry::kTrigger, Boot::kPrompt, 6, 'N',
              kSplitBlock7, 0, 0, 50, 1, 6, 6},
    DeviceRow{nullptr, 240, nullptr, Entry::kTrigger, Boot::kPrompt, 2, 'N', kBlock8At57600, 0, 0,
              0, 1, 2, 2},
    DeviceRow{&kRestartBlockEntry, 0, nullptr, Entry::kTrigger, Boot::kSilent, 1, 'N',
              kRestartBlock13},
};

// The faster lines of the devices that have one: the speed command and the new speed.
struct RaiseRow {
  const CodeSet* codes;
  uint16_t only;
  uint8_t command[3];
  uint32_t baud;
  bool Serves(uint16_t code) const { return codes != nullptr ? codes->has(code) : only == code; }
};
constexpr std::array kRaises{
    RaiseRow{nullptr, 21, {0x3A, 0x00, 0x4E}, 6400},
    RaiseRow{&kRaiseTo19200, 0, {0x3A, 0x00, 0x1A}, 19200},
    RaiseRow{nullptr, 52, {0x3A, 0x00, 0x0D}, 38400},
    RaiseRow{&kRaiseTo115200, 0, {0x3A, 0x0B, 0x08}, 115200},
    RaiseRow{nullptr, kBusOrDirectCode, {0x3A, 0x01, 0x34}, 19200},
};

// The bus modules' calls: their own three letters, upper and lower case; one answers with the
// letters of another module.
struct BusRow {
  uint16_t code;
  const BusSlotTexts* texts;
  const BusSlotTexts* answer;
};
constexpr std::array kBusRows{
    BusRow{14, &kBusTexts14, &kBusTexts14},    BusRow{15, &kBusTexts15, &kBusTexts14},
    BusRow{16, &kBusTexts16, &kBusTexts16},    BusRow{20, &kBusTexts20, &kBusTexts20},
    BusRow{59, &kBusTexts59, &kBusTexts59},    BusRow{60, &kBusTexts60, &kBusTexts60},
    BusRow{227, &kBusTexts227, &kBusTexts227},
};

// The banner a device of `code` gives: by the family its firmware belongs to.
std::string BannerOf(uint16_t code) {
  TypeSet own;
  own.set(code);
  const ReadyBanner rule = ReadyBannerFor(code, own);
  if (rule.contains) return std::string("KP ") + std::string(rule.text);
  return std::string(rule.text);
}

IdentForm IdentityFormOf(uint16_t code) {
  if (kUnlockChallengeEntry.has(code)) return IdentForm::kL;
  if (code == kRadioModuleCode) return IdentForm::kW;
  // The 'S' kind reports its identity in the complement form.
  if (kPowerCycleIdentifyEntry.has(code) || kSCrc16Codes.has(code)) return IdentForm::kComplement;
  return IdentForm::kY;
}

constexpr int kDefaultProfile = 16;
// After coming back as a new port, the bootloader announces itself once the tool has had time
// to open it.
constexpr uint32_t kAnnounceAfterReturnMs = 2000;

// ---- Self-programming ----
// How the device goes on after the end of its programming, as its family continues.
enum class Continue : uint8_t {
  kFirstEntry,  // as at first: its application, or its bootloader where only the operator could
                // have started it
  kReentry,     // its bootloader, restarted by itself
  kPrompted,    // its bootloader, whose prompt was the sign
  kAnnouncing,  // its bootloader, on a port that went away and came back
};
struct ProgrammingRow {
  const CodeSet* codes;  // nullptr: every other self-programming code
  const char* sign;      // empty: none
  bool port_returns;     // its port goes away while it programs itself and comes back
  Continue then;
};
// The first row that holds the code applies.
constexpr ProgrammingRow kProgrammingRows[] = {
    {&kFollowUpRunText, "run", false, Continue::kFirstEntry},
    {&kFollowUpPrompt, "?", false, Continue::kPrompted},
    {&kFollowUpReadyNoReentry, "rdy", false, Continue::kFirstEntry},
    {&kFollowUpReadyReentry, "rdy", false, Continue::kReentry},
    // Waited for by the entry itself: its bootloader answers again once it is done.
    {&kNoFollowUpWait, "", false, Continue::kReentry},
    {nullptr, "", true, Continue::kAnnouncing},
};
// The speed of the sign; any speed for the codes of no row.
struct SignSpeedRow {
  const CodeSet* codes;
  uint16_t divisor;
};
constexpr SignSpeedRow kSignSpeeds[] = {
    {&kFollowUpAt115200, 1},
    {&kFollowUpAt4800, 24},
    {&kFollowUpAt19200, 6},
    {&kFollowUpAt57600, 2},
};
// From the restart to the sign: longer than the tool's quiet pause after the restart, well
// inside every family's time limit.
constexpr uint32_t kProgrammingMs = 6000;
constexpr uint32_t kPortGoneAfterMs = 400;

// The factory record of the keypads with a serial number: a valid number and a device value.
constexpr uint32_t kFactorySerialNumber = 0x01E240;  // 123456
constexpr uint32_t kFactoryDeviceValue = 0x3C5A9617;
// The region the keypads leave the factory with: the "W" mask.
constexpr uint8_t kFactoryRegion[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The bootloader's form after the entry of `row` (nullptr: a code of no row), or after the
// device restarted into its bootloader by itself.
FamilySetup::BootForm FormOf(uint16_t code, const DeviceRow* row, bool has_ready_request,
                             bool restarted) {
  FamilySetup::BootForm form;
  const DeviceRow plain{nullptr, code, nullptr, Entry::kOperator, Boot::kPrompt};
  const DeviceRow& r = row != nullptr ? *row : plain;
  form.boot = r.boot;
  form.keyed_baud = Baud(r.keyed_divisor);
  form.boot_baud = Baud(restarted ? r.reentry_divisor : r.boot_divisor);
  if (restarted && r.entry != Entry::kNone) {
    // Those entered by identification answer it; the others prompt.
    const bool identified = r.entry == Entry::kUnlock || r.entry == Entry::kRestartText ||
                            kPowerCycleIdentifyEntry.has(code);
    form.boot = identified ? Boot::kSilent : Boot::kPrompt;
  }
  const bool banner_due =
      !kWithoutReadyBanner.has(code) && !(restarted && kWithoutReadyBannerOnReentry.has(code));
  form.announces = banner_due && kAnnouncingReadyBanner.has(code);
  // A device without a ready request (the bus modules) is never asked for its banner.
  form.expects_ready = banner_due && !form.announces && has_ready_request;
  return form;
}

void SetSelfProgramming(FamilySetup& s, const DeviceRow* row) {
  const uint16_t code = s.code;
  s.self_programming = kSelfProgramming.has(code);
  if (!s.self_programming) return;
  const ProgrammingRow* programming = nullptr;
  for (const ProgrammingRow& r : kProgrammingRows) {
    if (r.codes == nullptr || r.codes->has(code)) {
      programming = &r;
      break;
    }
  }
  s.programming.text = programming->sign;
  s.programming.after_ms = kProgrammingMs;
  s.programming.port_vanishes = programming->port_returns;
  s.programming.gone_after_ms = kPortGoneAfterMs;
  s.programming.back_after_ms = kProgrammingMs;
  s.programming.baud = 0;
  for (const SignSpeedRow& speed : kSignSpeeds) {
    if (speed.codes->has(code)) {
      s.programming.baud = Baud(speed.divisor);
      break;
    }
  }
  s.leaves_by_itself = kNoRestartInFollowUp.has(code);
  const bool ready_request = !s.ready_request.empty();
  using After = FamilySetup::AfterProgramming;
  switch (programming->then) {
    case Continue::kFirstEntry: {
      const bool operator_entry = row == nullptr || row->entry == Entry::kOperator;
      s.after_programming = operator_entry ? After::kBootloader : After::kApplication;
      s.programmed_form = FormOf(code, row, ready_request, /*restarted=*/false);
      break;
    }
    case Continue::kReentry:
      s.after_programming = After::kBootloader;
      s.programmed_form = FormOf(code, row, ready_request, /*restarted=*/true);
      break;
    case Continue::kPrompted:
      s.after_programming = After::kPrompted;
      s.programmed_form = FormOf(code, row, ready_request, /*restarted=*/true);
      break;
    case Continue::kAnnouncing:
      s.after_programming = After::kAnnouncing;
      s.programmed_form = FormOf(code, row, ready_request, /*restarted=*/true);
      break;
  }
}

}  // namespace

FamilySetup FamilySetup::ForCode(uint16_t code, bool restarted) {
  FamilySetup s;
  s.code = code;
  s.frame_code = code == kBusOrDirectCode ? kBusOrDirectStandIn : code;
  const DeviceRow* family = nullptr;
  for (const DeviceRow& row : kRows) {
    if (!row.Serves(code)) continue;
    family = &row;
    s.entry = row.entry;
    s.app_baud = Baud(row.app_divisor);
    s.app_parity = row.app_parity == 'E' ? Parity::kEven : Parity::kNone;
    s.strict_line = row.strict;
    s.trigger.assign(row.trigger.begin(), row.trigger.end());
    s.trigger_form = row.form;
    s.lead_ff = row.lead_ff;
    s.lead_gap_ms = row.lead_gap_ms;
    s.split_ms = row.split_ms;
    break;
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
  s.port_vanishes = kRestartBlockEntry.has(code);
  if (s.port_vanishes) s.restart_ms = s.back_after_ms + kAnnounceAfterReturnMs;
  if (s.entry == Entry::kSealed || s.entry == Entry::kUnlock || s.entry == Entry::kRestartText) {
    s.restart_ms = 0;  // the restart itself takes its time
  }
  if (kFfTrainEntry.has(code)) s.restart_ms = 0;  // ready at once: no prompt is awaited

  if (const FamilyEntry* entry = FamilyEntryFor(code)) {
    s.ready_request.assign(entry->ready.begin(), entry->ready.end());
  }
  // A device that restarted by itself waits in its bootloader and prompts once it can.
  s.restarted = restarted;
  const BootForm form = FormOf(code, family, !s.ready_request.empty(), restarted);
  if (restarted && s.entry != Entry::kNone) s.entry = Entry::kOperator;
  s.boot = form.boot;
  s.keyed_baud = form.keyed_baud;
  s.boot_baud = form.boot_baud;
  s.announces = form.announces;
  s.expects_ready = form.expects_ready;
  s.banner = BannerOf(code);
  for (const RaiseRow& row : kRaises) {
    if (!row.Serves(code)) continue;
    s.raise_command.assign(std::begin(row.command), std::end(row.command));
    s.raised_baud = row.baud;
  }
  s.relay_ff = kUnlockChallengeEntry.has(code);

  s.bootloader.type = s.frame_code;
  s.bootloader.identity.form = IdentityFormOf(code);
  s.bootloader.identity.type = code;
  s.bootloader.profile = kDefaultProfile;
  if (const std::optional<ImageSizeClass> size = SizeClassForProfile(kDefaultProfile)) {
    s.bootloader.flash.assign(size->image_size(), SerialBootloader::kErased);
  }
  s.bootloader.erases_as_written = kEraseSkipped.has(code);

  if (kKeypadRegionCodes.has(code)) {
    s.region_mask.assign(std::begin(kFactoryRegion), std::end(kFactoryRegion));
  }
  s.keeps_serial_number = kSerialNumberGroup.has(code);
  if (s.keeps_serial_number) {
    s.serial_number = kFactorySerialNumber;
    s.serial_device_value = kFactoryDeviceValue;
  }
  if (kDefaultsGroup.has(code)) s.handshake_baud = s.app_baud;
  SetSelfProgramming(s, family);
  return s;
}

}  // namespace isp::sim
