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
constexpr std::span<const uint8_t> kNoReady{};

const std::array kFamilies{
    FamilyEntry{&kSealedKeyedEntry, 0, nullptr, kSealedKeyed, 0, kReadyRequestA},
    FamilyEntry{&kBlockKeyedEntry, 0, nullptr, kBlock12Keyed, 0, kReadyRequestA},
    FamilyEntry{&kPhraseKeyedEntry, 0, &kPortCheckedKeyedEntry, kPhraseKeyedChecked, 0,
                kReadyRequestA},
    FamilyEntry{&kPhraseKeyedEntry, 0, nullptr, kPhraseKeyed, 0, kReadyRequestA},
    FamilyEntry{&kShortOrLongBlockKeyedEntry, 161, nullptr, kBlock4Keyed, 0, kReadyRequestA},
    FamilyEntry{&kShortOrLongBlockKeyedEntry, 178, nullptr, kBlock24Keyed, 0, kReadyRequestA},
    FamilyEntry{&kBlockReopenEntry, 0, nullptr, kBlockReopen, 1, kReadyRequestB},
    FamilyEntry{nullptr, kBusOrDirectCode, nullptr, kDirectBlockKeyed, 0, kReadyRequestD},
    FamilyEntry{&kSlowKeyedEntry, 0, nullptr, kSlowKeyed, 0, kReadyRequestA},
    FamilyEntry{nullptr, 109, nullptr, kSlowPlain, 0, kReadyRequestA},
    FamilyEntry{&kKeyedAt9600Entry, 0, &kOpenAt9600FirstEntry, kKeyedAfter9600Open, 0,
                kReadyRequestA},
    FamilyEntry{&kKeyedAt9600Entry, 0, nullptr, kKeyedAt9600, 0, kReadyRequestA},
    FamilyEntry{nullptr, 51, nullptr, kKeyedBase57600, 0, kReadyRequestA},
    FamilyEntry{&kFastKeyedEntry, 0, nullptr, kFastKeyed, 0, kReadyRequestA},
    FamilyEntry{&kCyclingEntry, 0, &kCyclingWithParameterEntry, kCyclingWithParameter, 0,
                kReadyRequestC},
    FamilyEntry{&kCyclingEntry, 0, nullptr, kCyclingWithWord, 0, kReadyRequestC},
    FamilyEntry{&kFixedEntry, 0, nullptr, kFixedPhrase, 0, kReadyRequestC},
    FamilyEntry{&kSlowTableEntry, 65, nullptr, kMidTable, 0, kReadyRequestC},
    FamilyEntry{&kSlowTableEntry, 0, nullptr, kSlowTable, 0, kReadyRequestC},
    FamilyEntry{&kFastTableEntry, 0, nullptr, kFastTable, 0, kReadyRequestC},
    FamilyEntry{&kBusSlotEntry, 14, nullptr, kBusSlot14, 0, kReadyRequestD},
    FamilyEntry{&kBusSlotEntry, 15, nullptr, kBusSlot15, 0, kReadyRequestD},
    FamilyEntry{&kBusSlotEntry, 16, nullptr, kBusSlot16, 0, kReadyRequestD},
    FamilyEntry{&kBusSlotEntry, 20, nullptr, kBusSlot20, 0, kReadyRequestD},
    FamilyEntry{&kBusSlotEntry, 59, nullptr, kBusSlot59, 0, kReadyRequestD},
    FamilyEntry{&kBusSlotEntry, 60, nullptr, kBusSlot60, 0, kReadyRequestD},
    FamilyEntry{&kBusSlotEntry, 227, nullptr, kBusSlot227, 0, kReadyRequestD},
    FamilyEntry{&kUnlockChallengeEntry, 0, nullptr, kUnlock, 0, kNoReady},
    FamilyEntry{nullptr, 179, nullptr, kRadio, 0, kNoReady},
    FamilyEntry{&kPowerCycleIdentifyEntry, 0, nullptr, kPowerCycle, 0, kNoReady},
    FamilyEntry{&kWithoutEntrySequence, 0, nullptr, {}, 0, kReadyRequestD},
    FamilyEntry{&kServiceFunctionEntry, 0, nullptr, kPromptAt115200, 1, kReadyRequestB},
    FamilyEntry{&kServiceEntryAt38400, 0, nullptr, kPromptAt38400, 3, kReadyRequestB},
    FamilyEntry{&kServiceEntryAt9600, 0, nullptr, kPromptAt9600, 12, kReadyRequestB},
    FamilyEntry{nullptr, 46, nullptr, kPromptAt38400, 3, kReadyRequestB},
    FamilyEntry{&kPhrasePromptEntry, 66, nullptr, kPhrasePromptAt38400, 3, kReadyRequestB},
    FamilyEntry{&kPhrasePromptEntry, 255, nullptr, kPhrasePromptAt9600, 12, kReadyRequestB},
    FamilyEntry{&kPhrasePromptEntry, 0, &kRandomPhraseEntry, kRandomPhrasePrompt, 24,
                kReadyRequestB},
    FamilyEntry{&kPhrasePromptEntry, 0, &kSplitPhraseEntry, kSplitPhrasePrompt, 24, kReadyRequestB},
    FamilyEntry{&kPhrasePromptEntry, 0, nullptr, kPhrasePromptAt4800, 24, kReadyRequestB},
    FamilyEntry{&kDoubleFfBlockEntry, 0, &kDoubleFfBlockAt1200, kDoubleFfAt1200, 1, kReadyRequestB},
    FamilyEntry{&kDoubleFfBlockEntry, 91, nullptr, kDoubleFfKeyedAt9600, 0, kReadyRequestA},
    FamilyEntry{&kDoubleFfBlockEntry, 94, nullptr, kDoubleFfKeyedAfterPreBlock, 0, kReadyRequestA},
    FamilyEntry{&kDoubleFfBlockEntry, 0, &kDoubleFfBlockFastKeyed, kDoubleFfKeyedFast, 0,
                kReadyRequestA},
    FamilyEntry{&kFfTrainEntry, 79, nullptr, kFfTrainAt115200, 1, kReadyRequestD},
    FamilyEntry{&kFfTrainEntry, 0, nullptr, kFfTrainAt9600, 12, kReadyRequestD},
    FamilyEntry{&kBlockThenFfEntry, 62, nullptr, kVariantBlockThenFf, 1, kReadyRequestD},
    FamilyEntry{&kBlockThenFfEntry, 0, nullptr, kBlockThenFf, 1, kReadyRequestD},
    FamilyEntry{&kRkBlockReopenEntry, 0, nullptr, kRkBlockReopen, 1, kReadyRequestD},
    FamilyEntry{&kHexTextKind, 0, nullptr, kHexTextRequest, 2, kReadyRequestD},
    FamilyEntry{&kPhraseReopenEntry, 18, nullptr, kPhraseReopenFrom57600, 1, kReadyRequestC},
    FamilyEntry{&kPhraseReopenEntry, 0, nullptr, kPhraseReopenFrom19200, 1, kReadyRequestC},
    FamilyEntry{&kPhraseAt115200Entry, 0, nullptr, kFastPhrase, 1, kReadyRequestC},
    FamilyEntry{nullptr, 116, nullptr, kAnnounceBlock, 1, kNoReady},
    FamilyEntry{&kRequestPromptEntry, 7, nullptr, kRequest9At4800, 24, kReadyRequestD},
    FamilyEntry{&kRequestPromptEntry, 10, nullptr, kRequest7Reopen, 6, kReadyRequestD},
    FamilyEntry{nullptr, 11, nullptr, kModemLine, 12, kReadyRequestD},
    FamilyEntry{&kCommandPromptEntry, 0, nullptr, kCommandPrompt, 6, kReadyRequestB},
    FamilyEntry{&kSplitBlockPromptEntry, 0, nullptr, kSplitBlockPrompt, 6, kReadyRequestB},
    FamilyEntry{nullptr, 240, nullptr, kBlockAt57600, 2, kReadyRequestB},
    FamilyEntry{&kRestartBlockEntry, 0, nullptr, kRestartBlock, 1, kNoReady},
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
