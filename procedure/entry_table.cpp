/*
 * Builds, at compile time, the entry sequence of each entry style as an array of EntryStep records
 * and gathers them into one FamilyEntry row per style. Each row also holds the divisor for
 * re-entry and the ready request. Small constexpr helpers fill only the EntryStep fields their
 * StepOp reads and leave every other field at its zero or empty default. The rows stand in style
 * order, and a static_assert proves it, so FamilyEntryFor reaches a row by index from the style in
 * the device record of a code. Nothing here runs a step; the sequences are plain data.
 */
#include "procedure/entry_table.h"

#include <array>

namespace isp {
namespace {

// ---- Step builders ----
constexpr EntryStep Open(uint16_t divisor) { return {.op = StepOp::kOpen, .divisor = divisor}; }
// Discard and Pause both carry only a duration in ms. Discard reads and drops input for that time,
// which is why most sequences put Discard(100) right after an Open, before anything is sent.
constexpr EntryStep Discard(uint32_t ms) { return {.op = StepOp::kDiscard, .ms = ms}; }
constexpr EntryStep Pause(uint32_t ms) { return {.op = StepOp::kPause, .ms = ms}; }
// Carries the op alone; the eight FF bytes and their timing belong to the op, not to any field.
constexpr EntryStep WakeUp() { return {.op = StepOp::kWakeUp}; }
// split_ms lands in ms and defaults to 0. Sequences that pass 200 or 50 give the send a split
// delay of that many ms.
constexpr EntryStep Send(std::span<const uint8_t> data, uint32_t split_ms = 0) {
  return {.op = StepOp::kSend, .ms = split_ms, .data = data};
}
// Fills the same fields as Send, and only the op differs. Its last four data bytes are replaced by
// the run's random bytes when it is sent.
constexpr EntryStep SendRandomPhrase(std::span<const uint8_t> data, uint32_t split_ms = 0) {
  return {.op = StepOp::kSendRandomPhrase, .ms = split_ms, .data = data};
}
// Takes no split delay, so ms stays 0 and the data goes out as a command frame.
constexpr EntryStep SendCommand(std::span<const uint8_t> data) {
  return {.op = StepOp::kSendCommand, .data = data};
}
// The argument is the discard time after the FF byte. Two SingleFf(60) steps mean two FF bytes,
// each followed by 60 ms of dropped input.
constexpr EntryStep SingleFf(uint32_t discard_ms) {
  return {.op = StepOp::kSingleFf, .ms = discard_ms};
}
constexpr EntryStep FfTrain() { return {.op = StepOp::kFfTrain}; }
constexpr EntryStep Close() { return {.op = StepOp::kClose}; }
constexpr EntryStep SealedHandshake() { return {.op = StepOp::kSealedHandshake}; }
// Takes no argument, so every PromptWait in this table waits kPromptWaitMs. The 6000 ms form is
// reached here only through Keyed's wait_ms, as kSealedKeyed does.
constexpr EntryStep PromptWait() { return {.op = StepOp::kPromptWait, .ms = kPromptWaitMs}; }
// Puts the after-entry divisor in divisor and the base in divisor2. Designated initializers must
// follow EntryStep's member order (op, divisor, divisor2, ms, data, flags, ...) or the helper does
// not compile. Example: Keyed(6, 2) is a base of 57600 and an after-entry speed of 19200.
constexpr EntryStep Keyed(uint16_t after, uint16_t base, uint32_t wait_ms = kPromptWaitMs,
                          uint8_t flags = 0) {
  return {.op = StepOp::kKeyed, .divisor = after, .divisor2 = base, .ms = wait_ms, .flags = flags};
}
// Takes the same arguments as Keyed but has no defaults, so each call names its wait and flags.
constexpr EntryStep Plain(uint16_t after, uint16_t base, uint32_t wait_ms, uint8_t flags) {
  return {.op = StepOp::kPlain, .divisor = after, .divisor2 = base, .ms = wait_ms, .flags = flags};
}
// with_parameter becomes divisor 1 or 0, and for this op divisor is read as that flag rather than
// a speed.
constexpr EntryStep Cycling(std::span<const uint8_t> phrase, bool with_parameter) {
  return {.op = StepOp::kCycling, .divisor = uint16_t(with_parameter ? 1 : 0), .data = phrase};
}
constexpr EntryStep Fixed(std::span<const uint8_t> phrase) {
  return {.op = StepOp::kFixed, .data = phrase};
}
// base goes into divisor and rows into table. For example, kSlowTable's 24 is 115200/24 = 4800.
constexpr EntryStep Table(std::span<const uint8_t> phrase, uint16_t base,
                          std::span<const EntryRow> rows) {
  return {.op = StepOp::kTable, .divisor = base, .data = phrase, .table = rows};
}
// Only the addresses of texts and answers are kept, so both objects must outlive the table, and a
// temporary argument would leave them dangling. Every call here passes a named constant. For
// kBusSlot16, after 4 and after_reentry 12 are 28800 and 9600.
constexpr EntryStep BusSlot(const BusSlotTexts& texts, const BusSlotTexts& answers, uint16_t after,
                            uint16_t after_reentry) {
  return {.op = StepOp::kBusSlot,
          .divisor = after,
          .divisor2 = after_reentry,
          .bus = &texts,
          .bus_answer = &answers};
}
// A loop step carries only its op; every other field keeps its default.
constexpr EntryStep Loop(StepOp op) { return {.op = op}; }

// Short names for the two step flags used below: kAuto with the slow keyed and plain entries,
// kPortChecked with the checked phrase entry.
constexpr uint8_t kAuto = step_flag::kLongWaitInAuto;
constexpr uint8_t kPortChecked = step_flag::kCheckPortErrors;

// The attention and echo-off texts of the device behind a modem-like line.
constexpr uint8_t kModemAttention[] = {'a'};
// Sent twice in kModemLine, each time followed by a 125 ms discard.
constexpr uint8_t kModemEchoOff[] = {'a', 't', 'e', '0', '\r'};

// ---- Sequences (speeds as divisors of 115200) ----
constexpr EntryStep kSealedKeyed[] = {Open(6), Discard(125), WakeUp(), SealedHandshake(),
                                      Keyed(1, 1, kLongPromptWaitMs)};
// Open(3) is 115200/3 = 38400. The block follows the wake-up, and the keyed entry then uses
// divisors 1 and 1, that is 115200.
constexpr EntryStep kBlock12Keyed[] = {Open(3), Discard(100), WakeUp(), Send(kKeyedBlock12),
                                       Keyed(1, 1)};
// Differs from kPhraseKeyed only by the kPortChecked flag on its keyed step.
constexpr EntryStep kPhraseKeyedChecked[] = {Open(1), WakeUp(), Send(kKeyedEntryPhrase, 200),
                                             Discard(100),
                                             Keyed(1, 1, kPromptWaitMs, kPortChecked)};
constexpr EntryStep kPhraseKeyed[] = {Open(1), WakeUp(), Send(kKeyedEntryPhrase, 200), Discard(100),
                                      Keyed(1, 1)};
// kBlock4Keyed opens at 38400 and kBlock24Keyed at 115200; otherwise the two share one shape with
// different blocks.
constexpr EntryStep kBlock4Keyed[] = {Open(3), Discard(100), WakeUp(), Send(kKeyedBlock4),
                                      Keyed(1, 1)};
constexpr EntryStep kBlock24Keyed[] = {Open(1), Discard(100), WakeUp(), Send(kKeyedBlock24),
                                       Keyed(1, 1)};
// Opens at 4800 to send the block with a 200 ms split, drops 40 ms, then reopens at 115200 before
// awaiting the prompt. The row's reentry_divisor 1 matches that final speed.
constexpr EntryStep kBlockReopen[] = {Open(24),    WakeUp(), Send(kReopenBlock16, 200),
                                      Discard(40), Open(1),  Discard(100),
                                      PromptWait()};
// Sends at 19200 (divisor 6). Keyed(18, 18) uses 115200/18 = 6400 for both base and after-entry.
constexpr EntryStep kDirectBlockKeyed[] = {Open(6), WakeUp(), Send(kDirectEntryBlock16, 200),
                                           Discard(40), Keyed(18, 18)};
// Holds a single step and no Open, with divisor 24 (4800) for base and after-entry and kAuto for
// the long wait when unattended. kSlowPlain is the same with the plain op.
constexpr EntryStep kSlowKeyed[] = {Keyed(24, 24, kPromptWaitMs, kAuto)};
constexpr EntryStep kSlowPlain[] = {Plain(24, 24, kPromptWaitMs, kAuto)};
// Unlike kKeyedAt9600, this sequence opens the port at 9600 before the keyed step.
constexpr EntryStep kKeyedAfter9600Open[] = {Open(12), Keyed(12, 12)};
constexpr EntryStep kKeyedAt9600[] = {Keyed(12, 12)};
// Base divisor 2 is 57600 and after-entry divisor 6 is 19200.
constexpr EntryStep kKeyedBase57600[] = {Keyed(6, 2)};
constexpr EntryStep kFastKeyed[] = {Keyed(1, 1)};
// Both cycling styles share one phrase; only the parameter flag differs.
constexpr EntryStep kCyclingWithParameter[] = {Cycling(kCyclingFamilyPhrase, true)};
constexpr EntryStep kCyclingWithWord[] = {Cycling(kCyclingFamilyPhrase, false)};
constexpr EntryStep kFixedPhrase[] = {Fixed(kFixedFamilyPhrase)};
// The mid and slow tables share the slow phrase but differ in base: 6 (19200) against 24 (4800).
constexpr EntryStep kMidTable[] = {Table(kSlowTablePhrase, 6, kMidEntryTable)};
constexpr EntryStep kSlowTable[] = {Table(kSlowTablePhrase, 24, kSlowEntryTable)};
constexpr EntryStep kFastTable[] = {Table(kFastTablePhrase, 1, kFastEntryTable)};
constexpr EntryStep kBusSlot14[] = {BusSlot(kBusTexts14, kBusTexts14, 2, 6)};
// Sends the texts of kBusTexts15 but takes the answers of kBusTexts14.
constexpr EntryStep kBusSlot15[] = {BusSlot(kBusTexts15, kBusTexts14, 2, 6)};
constexpr EntryStep kBusSlot16[] = {BusSlot(kBusTexts16, kBusTexts16, 4, 12)};
constexpr EntryStep kBusSlot20[] = {BusSlot(kBusTexts20, kBusTexts20, 2, 6)};
// These last three bus slots use divisor 1, that is 115200, for both after-entry and re-entry.
constexpr EntryStep kBusSlot59[] = {BusSlot(kBusTexts59, kBusTexts59, 1, 1)};
constexpr EntryStep kBusSlot60[] = {BusSlot(kBusTexts60, kBusTexts60, 1, 1)};
constexpr EntryStep kBusSlot227[] = {BusSlot(kBusTexts227, kBusTexts227, 1, 1)};
// The three loop styles have no Open, and their rows have no ready request and a reentry_divisor
// of 0.
constexpr EntryStep kUnlock[] = {Loop(StepOp::kUnlockLoop)};
constexpr EntryStep kRadio[] = {Loop(StepOp::kRadioLoop)};
constexpr EntryStep kPowerCycle[] = {Loop(StepOp::kPowerCycleLoop)};
// The three plain prompt sequences differ only in their Open divisor: 1, 3 and 12, that is 115200,
// 38400 and 9600. Each row that uses one sets reentry_divisor to that same divisor, and
// kPromptAt38400 serves two styles.
constexpr EntryStep kPromptAt115200[] = {Open(1), Discard(100), PromptWait()};
constexpr EntryStep kPromptAt38400[] = {Open(3), Discard(100), PromptWait()};
constexpr EntryStep kPromptAt9600[] = {Open(12), Discard(100), PromptWait()};
// Wakes the device and sends the phrase at the opened speed, then awaits '?' at that same speed
// without reopening.
constexpr EntryStep kPhrasePromptAt4800[] = {Open(24), Discard(100), WakeUp(),
                                             Send(kPromptFamilyPhrase), PromptWait()};
constexpr EntryStep kPhrasePromptAt38400[] = {Open(3), Discard(100), WakeUp(),
                                              Send(kPromptFamilyPhrase), PromptWait()};
constexpr EntryStep kPhrasePromptAt9600[] = {Open(12), Discard(100), WakeUp(),
                                             Send(kPromptFamilyPhrase), PromptWait()};
// Has the same shape as kPhrasePromptAt4800, except the phrase's last four bytes change on each
// run.
constexpr EntryStep kRandomPhrasePrompt[] = {Open(24), Discard(100), WakeUp(),
                                             SendRandomPhrase(kPromptFamilyPhrase), PromptWait()};
// The phrase goes out with a 200 ms split, and 50 ms of input is dropped before the prompt wait.
constexpr EntryStep kSplitPhrasePrompt[] = {
    Open(24), Discard(100), WakeUp(), Send(kPromptFamilyPhrase, 200), Discard(50), PromptWait()};
// Sends two FF bytes at 1200 (divisor 96), then the block split by 200 ms and a 60 ms discard. It
// then reopens at 115200, where the prompt is awaited and where the row's reentry_divisor 1
// points.
constexpr EntryStep kDoubleFfAt1200[] = {
    Open(96),    SingleFf(60), SingleFf(60), Send(kDoubleFfBlock14, 200),
    Discard(60), Open(1),      PromptWait()};
constexpr EntryStep kDoubleFfKeyedAt9600[] = {
    Open(12), SingleFf(60), SingleFf(60), Send(kDoubleFfBlock5, 200), Discard(60), Keyed(12, 12)};
// The pre-block goes out first and is followed by a 125 ms idle pause, not a discard, before the
// FF bytes.
constexpr EntryStep kDoubleFfKeyedAfterPreBlock[] = {
    Open(1),      Send(kDoubleFfPreBlock8),   Pause(125),  SingleFf(60),
    SingleFf(60), Send(kDoubleFfBlock5, 200), Discard(60), Keyed(1, 1)};
constexpr EntryStep kDoubleFfKeyedFast[] = {
    Open(1), SingleFf(60), SingleFf(60), Send(kDoubleFfBlock5, 200), Discard(60), Keyed(1, 1)};
// Runs the FF train, then the block with a 50 ms split, then two separate 2 ms discards.
// kFfTrainAt9600 differs only by its divisor of 12.
constexpr EntryStep kFfTrainAt115200[] = {Open(1), FfTrain(), Send(kFfTrainBlock, 50), Discard(2),
                                          Discard(2)};
constexpr EntryStep kFfTrainAt9600[] = {Open(12), FfTrain(), Send(kFfTrainBlock, 50), Discard(2),
                                        Discard(2)};
// The single FF bytes after the block wake the bootloader's prompt; four of them.
constexpr EntryStep kBlockThenFf[] = {Open(1),      Discard(100), Send(kBlockThenFf16),
                                      SingleFf(50), SingleFf(50), SingleFf(50),
                                      SingleFf(50), PromptWait()};
// Uses the same steps and timing as kBlockThenFf, with another block.
constexpr EntryStep kVariantBlockThenFf[] = {
    Open(1),      Discard(100), Send(kBlockThenFf16Variant),
    SingleFf(50), SingleFf(50), SingleFf(50),
    SingleFf(50), PromptWait()};
// Sends the restart block at 115200 and pauses 125 ms, then opens again at the same speed before
// discarding and awaiting the prompt.
constexpr EntryStep kRkBlockReopen[] = {Open(1), Send(kRkRestartBlock9), Pause(125),
                                        Open(1), Discard(100),           PromptWait()};
// Opens at 57600 (divisor 2), which is also the row's reentry divisor.
constexpr EntryStep kHexTextRequest[] = {Open(2), Discard(100), Send(kHexTextEntryRequest),
                                         PromptWait()};
// The bootloader of the reopening families runs at 115200.
constexpr EntryStep kPhraseReopenFrom19200[] = {
    Open(6), Discard(100), WakeUp(), Send(kReopenFamilyPhrase), Open(1), PromptWait()};
// Both reopening phrases end at 115200. They differ only in the speed the phrase is sent at: 57600
// here and 19200 in the sequence above.
constexpr EntryStep kPhraseReopenFrom57600[] = {
    Open(2), Discard(100), WakeUp(), Send(kReopenFamilyPhrase), Open(1), PromptWait()};
constexpr EntryStep kFastPhrase[] = {Open(1), Discard(100), WakeUp(), Send(kFastFamilyPhrase),
                                     PromptWait()};
// Has no prompt wait, and its row has no ready request. Only the row's reentry_divisor 1 says
// where the bootloader is awaited.
constexpr EntryStep kAnnounceBlock[] = {Open(1), Discard(100), Send(kAnnounceBlock16)};
constexpr EntryStep kRequest9At4800[] = {Open(24), Discard(100), Send(kEntryRequest9),
                                         PromptWait()};
// Sends the request at 9600, then reopens at 19200 (divisor 6) for the prompt, matching the row's
// reentry_divisor 6.
constexpr EntryStep kRequest7Reopen[] = {Open(12), Discard(100), Send(kEntryRequest7), Open(6),
                                         PromptWait()};
// Sends the attention text once and the echo-off text twice, each followed by a discard, before
// the wake-up and phrase, all at 9600.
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
// Sends the request through SendCommand, as a command frame, at 19200.
constexpr EntryStep kCommandPrompt[] = {Open(6), Discard(100), SendCommand(kEntryCommand18),
                                        PromptWait()};
// Sends the block with a 50 ms split after only 60 ms of dropped input.
constexpr EntryStep kSplitBlockPrompt[] = {Open(6), Discard(60), Send(kSplitBlock7, 50),
                                           PromptWait()};
constexpr EntryStep kBlockAt57600[] = {Open(2), Discard(60), Send(kBlock8At57600), PromptWait()};
// Ends by closing the port with no prompt wait. Re-entry then opens at 115200, per the row's
// reentry_divisor 1.
constexpr EntryStep kRestartBlock[] = {Open(1), Discard(100), Send(kRestartBlock13), Close()};

// ---- The table: one row for each entry style, in the order of the styles ----

constexpr std::array kFamilies{
    FamilyEntry{.style = EntryStyle::kSealedKeyed, .steps = kSealedKeyed, .ready = kReadyRequestA},
    FamilyEntry{
        .style = EntryStyle::kBlock12Keyed, .steps = kBlock12Keyed, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kPhraseKeyedChecked,
                .steps = kPhraseKeyedChecked,
                .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kPhraseKeyed, .steps = kPhraseKeyed, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kBlock4Keyed, .steps = kBlock4Keyed, .ready = kReadyRequestA},
    FamilyEntry{
        .style = EntryStyle::kBlock24Keyed, .steps = kBlock24Keyed, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kBlockReopen,
                .steps = kBlockReopen,
                .reentry_divisor = 1,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kDirectBlockKeyed,
                .steps = kDirectBlockKeyed,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kSlowKeyed, .steps = kSlowKeyed, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kSlowPlain, .steps = kSlowPlain, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kKeyedAfter9600Open,
                .steps = kKeyedAfter9600Open,
                .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kKeyedAt9600, .steps = kKeyedAt9600, .ready = kReadyRequestA},
    FamilyEntry{
        .style = EntryStyle::kKeyedBase57600, .steps = kKeyedBase57600, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kFastKeyed, .steps = kFastKeyed, .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kCyclingWithParameter,
                .steps = kCyclingWithParameter,
                .ready = kReadyRequestC},
    FamilyEntry{
        .style = EntryStyle::kCyclingWithWord, .steps = kCyclingWithWord, .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kFixedPhrase, .steps = kFixedPhrase, .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kMidTable, .steps = kMidTable, .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kSlowTable, .steps = kSlowTable, .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kFastTable, .steps = kFastTable, .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kBusSlot14, .steps = kBusSlot14, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBusSlot15, .steps = kBusSlot15, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBusSlot16, .steps = kBusSlot16, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBusSlot20, .steps = kBusSlot20, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBusSlot59, .steps = kBusSlot59, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBusSlot60, .steps = kBusSlot60, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBusSlot227, .steps = kBusSlot227, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kUnlockChallenge, .steps = kUnlock},
    FamilyEntry{.style = EntryStyle::kRadioRelay, .steps = kRadio},
    FamilyEntry{.style = EntryStyle::kPowerCycleIdentify, .steps = kPowerCycle},
    FamilyEntry{.style = EntryStyle::kWithoutSequence, .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kServicePromptAt115200,
                .steps = kPromptAt115200,
                .reentry_divisor = 1,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kServicePromptAt38400,
                .steps = kPromptAt38400,
                .reentry_divisor = 3,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kServicePromptAt9600,
                .steps = kPromptAt9600,
                .reentry_divisor = 12,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kPlainPromptAt38400,
                .steps = kPromptAt38400,
                .reentry_divisor = 3,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kPhrasePromptAt38400,
                .steps = kPhrasePromptAt38400,
                .reentry_divisor = 3,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kPhrasePromptAt9600,
                .steps = kPhrasePromptAt9600,
                .reentry_divisor = 12,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kRandomPhrasePrompt,
                .steps = kRandomPhrasePrompt,
                .reentry_divisor = 24,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kSplitPhrasePrompt,
                .steps = kSplitPhrasePrompt,
                .reentry_divisor = 24,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kPhrasePromptAt4800,
                .steps = kPhrasePromptAt4800,
                .reentry_divisor = 24,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kDoubleFfAt1200,
                .steps = kDoubleFfAt1200,
                .reentry_divisor = 1,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kDoubleFfKeyedAt9600,
                .steps = kDoubleFfKeyedAt9600,
                .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kDoubleFfKeyedAfterPreBlock,
                .steps = kDoubleFfKeyedAfterPreBlock,
                .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kDoubleFfKeyedFast,
                .steps = kDoubleFfKeyedFast,
                .ready = kReadyRequestA},
    FamilyEntry{.style = EntryStyle::kFfTrainAt115200,
                .steps = kFfTrainAt115200,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kFfTrainAt9600,
                .steps = kFfTrainAt9600,
                .reentry_divisor = 12,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kVariantBlockThenFf,
                .steps = kVariantBlockThenFf,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kBlockThenFf,
                .steps = kBlockThenFf,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kRkBlockReopen,
                .steps = kRkBlockReopen,
                .reentry_divisor = 1,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kHexTextRequest,
                .steps = kHexTextRequest,
                .reentry_divisor = 2,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kPhraseReopenFrom57600,
                .steps = kPhraseReopenFrom57600,
                .reentry_divisor = 1,
                .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kPhraseReopenFrom19200,
                .steps = kPhraseReopenFrom19200,
                .reentry_divisor = 1,
                .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kFastPhrase,
                .steps = kFastPhrase,
                .reentry_divisor = 1,
                .ready = kReadyRequestC},
    FamilyEntry{.style = EntryStyle::kAnnounceBlock, .steps = kAnnounceBlock, .reentry_divisor = 1},
    FamilyEntry{.style = EntryStyle::kRequest9At4800,
                .steps = kRequest9At4800,
                .reentry_divisor = 24,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kRequest7Reopen,
                .steps = kRequest7Reopen,
                .reentry_divisor = 6,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kModemLine,
                .steps = kModemLine,
                .reentry_divisor = 12,
                .ready = kReadyRequestD},
    FamilyEntry{.style = EntryStyle::kCommandPrompt,
                .steps = kCommandPrompt,
                .reentry_divisor = 6,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kSplitBlockPrompt,
                .steps = kSplitBlockPrompt,
                .reentry_divisor = 6,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kBlockAt57600,
                .steps = kBlockAt57600,
                .reentry_divisor = 2,
                .ready = kReadyRequestB},
    FamilyEntry{.style = EntryStyle::kRestartBlock, .steps = kRestartBlock, .reentry_divisor = 1},
};

}  // namespace

// The rows stand in the order of the styles, so that a style finds its row by its index.
constexpr bool InStyleOrder() {
  // Row i must hold style i+1, so row 0 is style 1 and no row holds a style of value 0.
  for (size_t i = 0; i < kFamilies.size(); ++i) {
    if (kFamilies[i].style != EntryStyle(i + 1)) return false;
  }
  // The count check, together with the loop, makes the table hold exactly one row for each style
  // from 1 to kEntryStyles − 1. A style added without a row, or a row out of place, fails
  // compilation.
  return kFamilies.size() == kEntryStyles - 1;
}
// Evaluated at compile time, so FamilyEntryFor's direct indexing can rely on the order without a
// check at run time.
static_assert(InStyleOrder());

const FamilyEntry* FamilyEntryFor(uint16_t code) {
  // The style comes from the device record of the code, and the table is never searched.
  const EntryStyle style = DeviceRecordFor(code).entry.style;
  // A code whose record has style kNone gets null; callers must check before dereferencing.
  if (style == EntryStyle::kNone) return nullptr;
  // A style of value n reads row n−1. For value 3 that is kFamilies[2], which the static_assert
  // proves holds style 3.
  return &kFamilies[size_t(style) - 1];
}

// The span views the namespace-scope array, so it stays valid for the whole program.
std::span<const FamilyEntry> FamilyEntries() { return kFamilies; }

}  // namespace isp
