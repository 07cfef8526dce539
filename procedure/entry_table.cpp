#include "procedure/entry_table.h"

#include <array>

namespace isp {
namespace {

// ---- Step builders ----
constexpr EntryStep Open(uint16_t divisor) { return {.op = StepOp::kOpen, .divisor = divisor}; }
constexpr EntryStep Discard(uint32_t ms) { return {.op = StepOp::kDiscard, .ms = ms}; }
constexpr EntryStep Pause(uint32_t ms) { return {.op = StepOp::kPause, .ms = ms}; }
constexpr EntryStep WakeUp() { return {.op = StepOp::kWakeUp}; }
constexpr EntryStep Send(std::span<const uint8_t> data, uint32_t split_ms = 0) {
  return {.op = StepOp::kSend, .ms = split_ms, .data = data};
}
constexpr EntryStep SendRandomPhrase(std::span<const uint8_t> data, uint32_t split_ms = 0) {
  return {.op = StepOp::kSendRandomPhrase, .ms = split_ms, .data = data};
}
constexpr EntryStep SendCommand(std::span<const uint8_t> data) {
  return {.op = StepOp::kSendCommand, .data = data};
}
constexpr EntryStep SingleFf(uint32_t discard_ms) {
  return {.op = StepOp::kSingleFf, .ms = discard_ms};
}
constexpr EntryStep FfTrain() { return {.op = StepOp::kFfTrain}; }
constexpr EntryStep Close() { return {.op = StepOp::kClose}; }
constexpr EntryStep SealedHandshake() { return {.op = StepOp::kSealedHandshake}; }
constexpr EntryStep PromptWait() { return {.op = StepOp::kPromptWait, .ms = kPromptWaitMs}; }
constexpr EntryStep Keyed(uint16_t after, uint16_t base, uint32_t wait_ms = kPromptWaitMs,
                          uint8_t flags = 0) {
  return {.op = StepOp::kKeyed, .divisor = after, .divisor2 = base, .ms = wait_ms, .flags = flags};
}
constexpr EntryStep Plain(uint16_t after, uint16_t base, uint32_t wait_ms, uint8_t flags) {
  return {.op = StepOp::kPlain, .divisor = after, .divisor2 = base, .ms = wait_ms, .flags = flags};
}
constexpr EntryStep Cycling(std::span<const uint8_t> phrase, bool with_parameter) {
  return {.op = StepOp::kCycling, .divisor = uint16_t(with_parameter ? 1 : 0), .data = phrase};
}
constexpr EntryStep Fixed(std::span<const uint8_t> phrase) {
  return {.op = StepOp::kFixed, .data = phrase};
}
constexpr EntryStep Table(std::span<const uint8_t> phrase, uint16_t base,
                          std::span<const EntryRow> rows) {
  return {.op = StepOp::kTable, .divisor = base, .data = phrase, .table = rows};
}
constexpr EntryStep BusSlot(const BusSlotTexts& texts, const BusSlotTexts& answers, uint16_t after,
                            uint16_t after_reentry) {
  return {.op = StepOp::kBusSlot,
          .divisor = after,
          .divisor2 = after_reentry,
          .bus = &texts,
          .bus_answer = &answers};
}
constexpr EntryStep Loop(StepOp op) { return {.op = op}; }

constexpr uint8_t kAuto = step_flag::kLongWaitInAuto;
constexpr uint8_t kPortChecked = step_flag::kCheckPortErrors;

// The attention and echo-off texts of the device behind a modem-like line.
constexpr uint8_t kModemAttention[] = {'a'};
constexpr uint8_t kModemEchoOff[] = {'a', 't', 'e', '0', '\r'};

// ---- Sequences (speeds as divisors of 115200) ----
constexpr EntryStep kSealedKeyed[] = {Open(6), Discard(125), WakeUp(), SealedHandshake(),
                                      Keyed(1, 1, kLongPromptWaitMs)};
constexpr EntryStep kBlock12Keyed[] = {Open(3), Discard(100), WakeUp(), Send(kKeyedBlock12),
                                       Keyed(1, 1)};
constexpr EntryStep kPhraseKeyedChecked[] = {Open(1), WakeUp(), Send(kKeyedEntryPhrase, 200),
                                             Discard(100),
                                             Keyed(1, 1, kPromptWaitMs, kPortChecked)};
constexpr EntryStep kPhraseKeyed[] = {Open(1), WakeUp(), Send(kKeyedEntryPhrase, 200), Discard(100),
                                      Keyed(1, 1)};
constexpr EntryStep kBlock4Keyed[] = {Open(3), Discard(100), WakeUp(), Send(kKeyedBlock4),
                                      Keyed(1, 1)};
constexpr EntryStep kBlock24Keyed[] = {Open(1), Discard(100), WakeUp(), Send(kKeyedBlock24),
                                       Keyed(1, 1)};
constexpr EntryStep kBlockReopen[] = {Open(24),    WakeUp(), Send(kReopenBlock16, 200),
                                      Discard(40), Open(1),  Discard(100),
                                      PromptWait()};
constexpr EntryStep kDirectBlockKeyed[] = {Open(6), WakeUp(), Send(kDirectEntryBlock16, 200),
                                           Discard(40), Keyed(18, 18)};
constexpr EntryStep kSlowKeyed[] = {Keyed(24, 24, kPromptWaitMs, kAuto)};
constexpr EntryStep kSlowPlain[] = {Plain(24, 24, kPromptWaitMs, kAuto)};
constexpr EntryStep kKeyedAfter9600Open[] = {Open(12), Keyed(12, 12)};
constexpr EntryStep kKeyedAt9600[] = {Keyed(12, 12)};
constexpr EntryStep kKeyedBase57600[] = {Keyed(6, 2)};
constexpr EntryStep kFastKeyed[] = {Keyed(1, 1)};
constexpr EntryStep kCyclingWithParameter[] = {Cycling(kCyclingFamilyPhrase, true)};
constexpr EntryStep kCyclingWithWord[] = {Cycling(kCyclingFamilyPhrase, false)};
constexpr EntryStep kFixedPhrase[] = {Fixed(kFixedFamilyPhrase)};
constexpr EntryStep kMidTable[] = {Table(kSlowTablePhrase, 6, kMidEntryTable)};
constexpr EntryStep kSlowTable[] = {Table(kSlowTablePhrase, 24, kSlowEntryTable)};
constexpr EntryStep kFastTable[] = {Table(kFastTablePhrase, 1, kFastEntryTable)};
constexpr EntryStep kBusSlot14[] = {BusSlot(kBusTexts14, kBusTexts14, 2, 6)};
constexpr EntryStep kBusSlot15[] = {BusSlot(kBusTexts15, kBusTexts14, 2, 6)};
constexpr EntryStep kBusSlot16[] = {BusSlot(kBusTexts16, kBusTexts16, 4, 12)};
constexpr EntryStep kBusSlot20[] = {BusSlot(kBusTexts20, kBusTexts20, 2, 6)};
constexpr EntryStep kBusSlot59[] = {BusSlot(kBusTexts59, kBusTexts59, 1, 1)};
constexpr EntryStep kBusSlot60[] = {BusSlot(kBusTexts60, kBusTexts60, 1, 1)};
constexpr EntryStep kBusSlot227[] = {BusSlot(kBusTexts227, kBusTexts227, 1, 1)};
constexpr EntryStep kUnlock[] = {Loop(StepOp::kUnlockLoop)};
constexpr EntryStep kRadio[] = {Loop(StepOp::kRadioLoop)};
constexpr EntryStep kPowerCycle[] = {Loop(StepOp::kPowerCycleLoop)};
constexpr EntryStep kPromptAt115200[] = {Open(1), Discard(100), PromptWait()};
constexpr EntryStep kPromptAt38400[] = {Open(3), Discard(100), PromptWait()};
constexpr EntryStep kPromptAt9600[] = {Open(12), Discard(100), PromptWait()};
constexpr EntryStep kPhrasePromptAt4800[] = {Open(24), Discard(100), WakeUp(),
                                             Send(kPromptFamilyPhrase), PromptWait()};
constexpr EntryStep kPhrasePromptAt38400[] = {Open(3), Discard(100), WakeUp(),
                                              Send(kPromptFamilyPhrase), PromptWait()};
constexpr EntryStep kPhrasePromptAt9600[] = {Open(12), Discard(100), WakeUp(),
                                             Send(kPromptFamilyPhrase), PromptWait()};
constexpr EntryStep kRandomPhrasePrompt[] = {Open(24), Discard(100), WakeUp(),
                                             SendRandomPhrase(kPromptFamilyPhrase), PromptWait()};
constexpr EntryStep kSplitPhrasePrompt[] = {
    Open(24), Discard(100), WakeUp(), Send(kPromptFamilyPhrase, 200), Discard(50), PromptWait()};
constexpr EntryStep kDoubleFfAt1200[] = {
    Open(96),    SingleFf(60), SingleFf(60), Send(kDoubleFfBlock14, 200),
    Discard(60), Open(1),      PromptWait()};
constexpr EntryStep kDoubleFfKeyedAt9600[] = {
    Open(12), SingleFf(60), SingleFf(60), Send(kDoubleFfBlock5, 200), Discard(60), Keyed(12, 12)};
constexpr EntryStep kDoubleFfKeyedAfterPreBlock[] = {
    Open(1),      Send(kDoubleFfPreBlock8),   Pause(125),  SingleFf(60),
    SingleFf(60), Send(kDoubleFfBlock5, 200), Discard(60), Keyed(1, 1)};
constexpr EntryStep kDoubleFfKeyedFast[] = {
    Open(1), SingleFf(60), SingleFf(60), Send(kDoubleFfBlock5, 200), Discard(60), Keyed(1, 1)};
constexpr EntryStep kFfTrainAt115200[] = {Open(1), FfTrain(), Send(kFfTrainBlock, 50), Discard(2),
                                          Discard(2)};
constexpr EntryStep kFfTrainAt9600[] = {Open(12), FfTrain(), Send(kFfTrainBlock, 50), Discard(2),
                                        Discard(2)};
// The single FF bytes after the block wake the bootloader's prompt; four of them.
constexpr EntryStep kBlockThenFf[] = {Open(1),      Discard(100), Send(kBlockThenFf16),
                                      SingleFf(50), SingleFf(50), SingleFf(50),
                                      SingleFf(50), PromptWait()};
constexpr EntryStep kVariantBlockThenFf[] = {
    Open(1),      Discard(100), Send(kBlockThenFf16Variant),
    SingleFf(50), SingleFf(50), SingleFf(50),
    SingleFf(50), PromptWait()};
constexpr EntryStep kRkBlockReopen[] = {Open(1), Send(kRkRestartBlock9), Pause(125),
                                        Open(1), Discard(100),           PromptWait()};
constexpr EntryStep kHexTextRequest[] = {Open(2), Discard(100), Send(kHexTextEntryRequest),
                                         PromptWait()};
// The bootloader of the reopening families runs at 115200.
constexpr EntryStep kPhraseReopenFrom19200[] = {
    Open(6), Discard(100), WakeUp(), Send(kReopenFamilyPhrase), Open(1), PromptWait()};
constexpr EntryStep kPhraseReopenFrom57600[] = {
    Open(2), Discard(100), WakeUp(), Send(kReopenFamilyPhrase), Open(1), PromptWait()};
constexpr EntryStep kFastPhrase[] = {Open(1), Discard(100), WakeUp(), Send(kFastFamilyPhrase),
                                     PromptWait()};
constexpr EntryStep kAnnounceBlock[] = {Open(1), Discard(100), Send(kAnnounceBlock16)};
constexpr EntryStep kRequest9At4800[] = {Open(24), Discard(100), Send(kEntryRequest9),
                                         PromptWait()};
constexpr EntryStep kRequest7Reopen[] = {Open(12), Discard(100), Send(kEntryRequest7), Open(6),
                                         PromptWait()};
constexpr EntryStep kModemLine[] = {Open(12),
                                    Discard(100),
                                    Send(kModemAttention),
                                    Discard(125),
                                    Send(kModemEchoOff),
                                    Discard(125),
                                    Send(kModemEchoOff),
                                    Discard(100),
                                    WakeUp(),
                                    Send(kModemFamilyPhrase),
                                    PromptWait()};
constexpr EntryStep kCommandPrompt[] = {Open(6), Discard(100), SendCommand(kEntryCommand18),
                                        PromptWait()};
constexpr EntryStep kSplitBlockPrompt[] = {Open(6), Discard(60), Send(kSplitBlock7, 50),
                                           PromptWait()};
constexpr EntryStep kBlockAt57600[] = {Open(2), Discard(60), Send(kBlock8At57600), PromptWait()};
constexpr EntryStep kRestartBlock[] = {Open(1), Discard(100), Send(kRestartBlock13), Close()};

// ---- The table: rows for single codes or parts of a family come before the family's row ----

const std::array kFamilies{
    FamilyEntry{.codes = &kSealedKeyedEntry, .steps = kSealedKeyed, .ready = kReadyRequestA},
    FamilyEntry{.codes = &kBlockKeyedEntry, .steps = kBlock12Keyed, .ready = kReadyRequestA},
    FamilyEntry{.codes = &kPhraseKeyedEntry,
                .subset = &kPortCheckedKeyedEntry,
                .steps = kPhraseKeyedChecked,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kPhraseKeyedEntry, .steps = kPhraseKeyed, .ready = kReadyRequestA},
    FamilyEntry{.codes = &kShortOrLongBlockKeyedEntry,
                .only = 161,
                .steps = kBlock4Keyed,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kShortOrLongBlockKeyedEntry,
                .only = 178,
                .steps = kBlock24Keyed,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kBlockReopenEntry,
                .steps = kBlockReopen,
                .reentry_divisor = 1,
                .ready = kReadyRequestB},
    FamilyEntry{.only = kBusOrDirectCode, .steps = kDirectBlockKeyed, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kSlowKeyedEntry, .steps = kSlowKeyed, .ready = kReadyRequestA},
    FamilyEntry{.only = 109, .steps = kSlowPlain, .ready = kReadyRequestA},
    FamilyEntry{.codes = &kKeyedAt9600Entry,
                .subset = &kOpenAt9600FirstEntry,
                .steps = kKeyedAfter9600Open,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kKeyedAt9600Entry, .steps = kKeyedAt9600, .ready = kReadyRequestA},
    FamilyEntry{.only = 51, .steps = kKeyedBase57600, .ready = kReadyRequestA},
    FamilyEntry{.codes = &kFastKeyedEntry, .steps = kFastKeyed, .ready = kReadyRequestA},
    FamilyEntry{.codes = &kCyclingEntry,
                .subset = &kCyclingWithParameterEntry,
                .steps = kCyclingWithParameter,
                .ready = kReadyRequestC},
    FamilyEntry{.codes = &kCyclingEntry, .steps = kCyclingWithWord, .ready = kReadyRequestC},
    FamilyEntry{.codes = &kFixedEntry, .steps = kFixedPhrase, .ready = kReadyRequestC},
    FamilyEntry{.codes = &kSlowTableEntry, .only = 65, .steps = kMidTable, .ready = kReadyRequestC},
    FamilyEntry{.codes = &kSlowTableEntry, .steps = kSlowTable, .ready = kReadyRequestC},
    FamilyEntry{.codes = &kFastTableEntry, .steps = kFastTable, .ready = kReadyRequestC},
    FamilyEntry{.codes = &kBusSlotEntry, .only = 14, .steps = kBusSlot14, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBusSlotEntry, .only = 15, .steps = kBusSlot15, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBusSlotEntry, .only = 16, .steps = kBusSlot16, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBusSlotEntry, .only = 20, .steps = kBusSlot20, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBusSlotEntry, .only = 59, .steps = kBusSlot59, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBusSlotEntry, .only = 60, .steps = kBusSlot60, .ready = kReadyRequestD},
    FamilyEntry{
        .codes = &kBusSlotEntry, .only = 227, .steps = kBusSlot227, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kUnlockChallengeEntry, .steps = kUnlock},
    FamilyEntry{.only = 179, .steps = kRadio},
    FamilyEntry{.codes = &kPowerCycleIdentifyEntry, .steps = kPowerCycle},
    FamilyEntry{.codes = &kWithoutEntrySequence, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kServiceFunctionEntry,
                .steps = kPromptAt115200,
                .reentry_divisor = 1,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kServiceEntryAt38400,
                .steps = kPromptAt38400,
                .reentry_divisor = 3,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kServiceEntryAt9600,
                .steps = kPromptAt9600,
                .reentry_divisor = 12,
                .ready = kReadyRequestB},
    FamilyEntry{.only = 46, .steps = kPromptAt38400, .reentry_divisor = 3, .ready = kReadyRequestB},
    FamilyEntry{.codes = &kPhrasePromptEntry,
                .only = 66,
                .steps = kPhrasePromptAt38400,
                .reentry_divisor = 3,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kPhrasePromptEntry,
                .only = 255,
                .steps = kPhrasePromptAt9600,
                .reentry_divisor = 12,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kPhrasePromptEntry,
                .subset = &kRandomPhraseEntry,
                .steps = kRandomPhrasePrompt,
                .reentry_divisor = 24,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kPhrasePromptEntry,
                .subset = &kSplitPhraseEntry,
                .steps = kSplitPhrasePrompt,
                .reentry_divisor = 24,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kPhrasePromptEntry,
                .steps = kPhrasePromptAt4800,
                .reentry_divisor = 24,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kDoubleFfBlockEntry,
                .subset = &kDoubleFfBlockAt1200,
                .steps = kDoubleFfAt1200,
                .reentry_divisor = 1,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kDoubleFfBlockEntry,
                .only = 91,
                .steps = kDoubleFfKeyedAt9600,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kDoubleFfBlockEntry,
                .only = 94,
                .steps = kDoubleFfKeyedAfterPreBlock,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kDoubleFfBlockEntry,
                .subset = &kDoubleFfBlockFastKeyed,
                .steps = kDoubleFfKeyedFast,
                .ready = kReadyRequestA},
    FamilyEntry{.codes = &kFfTrainEntry,
                .only = 79,
                .steps = kFfTrainAt115200,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kFfTrainEntry,
                .steps = kFfTrainAt9600,
                .reentry_divisor = 12,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBlockThenFfEntry,
                .only = 62,
                .steps = kVariantBlockThenFf,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kBlockThenFfEntry,
                .steps = kBlockThenFf,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kRkBlockReopenEntry,
                .steps = kRkBlockReopen,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kHexTextKind,
                .steps = kHexTextRequest,
                .reentry_divisor = 2,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kPhraseReopenEntry,
                .only = 18,
                .steps = kPhraseReopenFrom57600,
                .reentry_divisor = 1,
                .ready = kReadyRequestC},
    FamilyEntry{.codes = &kPhraseReopenEntry,
                .steps = kPhraseReopenFrom19200,
                .reentry_divisor = 1,
                .ready = kReadyRequestC},
    FamilyEntry{.codes = &kPhraseAt115200Entry,
                .steps = kFastPhrase,
                .reentry_divisor = 1,
                .ready = kReadyRequestC},
    FamilyEntry{.only = 116, .steps = kAnnounceBlock, .reentry_divisor = 1},
    FamilyEntry{.codes = &kRequestPromptEntry,
                .only = 7,
                .steps = kRequest9At4800,
                .reentry_divisor = 24,
                .ready = kReadyRequestD},
    FamilyEntry{.codes = &kRequestPromptEntry,
                .only = 10,
                .steps = kRequest7Reopen,
                .reentry_divisor = 6,
                .ready = kReadyRequestD},
    FamilyEntry{.only = 11, .steps = kModemLine, .reentry_divisor = 12, .ready = kReadyRequestD},
    FamilyEntry{.codes = &kCommandPromptEntry,
                .steps = kCommandPrompt,
                .reentry_divisor = 6,
                .ready = kReadyRequestB},
    FamilyEntry{.codes = &kSplitBlockPromptEntry,
                .steps = kSplitBlockPrompt,
                .reentry_divisor = 6,
                .ready = kReadyRequestB},
    FamilyEntry{.only = 240, .steps = kBlockAt57600, .reentry_divisor = 2, .ready = kReadyRequestB},
    FamilyEntry{.codes = &kRestartBlockEntry, .steps = kRestartBlock, .reentry_divisor = 1},
};

}  // namespace

const FamilyEntry* FamilyEntryFor(uint16_t code) {
  for (const FamilyEntry& row : kFamilies) {
    if (row.Serves(code)) return &row;
  }
  return nullptr;
}

std::span<const FamilyEntry> FamilyEntries() { return kFamilies; }

}  // namespace isp
