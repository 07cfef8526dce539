// The entry table: for every device family, the steps that bring it from its application into
// its bootloader, the speed its bootloader is awaited at after a restart, and its ready request.
// A family's steps are data; procedure/entry_sequence.cpp runs them.
#pragma once

#include <cstdint>
#include <span>

#include "link/device_record.h"
#include "link/entry_engines.h"
#include "link/family_entry_data.h"

namespace isp {

enum class StepOp : uint8_t {
  kOpen,              // open the port at `divisor`, no parity
  kDiscard,           // read and drop input for `ms`
  kPause,             // let `ms` pass in idle steps
  kWakeUp,            // eight FF bytes, the last after 200 ms
  kSend,              // `data` through the frame of the kind in use, `ms` the split delay
  kSendRandomPhrase,  // `data` with its last four bytes replaced by the run's random bytes
  kSendCommand,       // `data` as a command frame
  kSingleFf,          // one FF byte, then a discard of `ms`
  kFfTrain,           // 256 single FF bytes, the last ones followed by discards
  kClose,             // close the port
  kSealedHandshake,   // the sealed request and the echo of its answer
  kPromptWait,        // await '?' for `ms`
  kKeyed,             // the keyed entry: after-entry `divisor`, base `divisor2`, wait `ms`
  kPlain,             // the plain entry: the same arguments
  kCycling,           // phrase `data`; `divisor` 1 when the phrase takes a parameter byte
  kFixed,             // phrase `data`
  kTable,             // phrase `data`, base `divisor`, rows `table`
  kBusSlot,           // texts `bus`, answers `bus_answer`; after-entry and re-entry divisors
  kUnlockLoop,        // identification, and the unlock challenge until it answers
  kRadioLoop,         // identification through the radio relay until three equal answers
  kPowerCycleLoop,    // identification after a power cycle until three equal answers
};

namespace step_flag {
inline constexpr uint8_t kCheckPortErrors = 1;  // the keyed entry watches the port for errors
inline constexpr uint8_t kLongWaitInAuto = 2;   // the wait is 6000 ms unattended or in a follow-up
}  // namespace step_flag

// The prompt wait of the long form.
inline constexpr uint32_t kLongPromptWaitMs = 6000;

struct EntryStep {
  StepOp op;
  uint16_t divisor = 0;
  uint16_t divisor2 = 0;
  uint32_t ms = 0;
  std::span<const uint8_t> data{};
  uint8_t flags = 0;
  const BusSlotTexts* bus = nullptr;
  const BusSlotTexts* bus_answer = nullptr;
  std::span<const EntryRow> table{};
};

// One row of the entry table: the steps of the devices of one entry style.
struct FamilyEntry {
  EntryStyle style = EntryStyle::kNone;
  std::span<const EntryStep> steps{};
  // Under IspReentry the port is opened here and the prompt awaited without a time-out; 0 when
  // the steps' engines know their re-entry themselves (or there is nothing to wait for).
  uint16_t reentry_divisor = 0;
  std::span<const uint8_t> ready{};  // the ready request; empty when the family sends none
};

// The row of the entry style of `code`, or null when it has none (the USB devices, the bus modules,
// codes the system does not know).
const FamilyEntry* FamilyEntryFor(uint16_t code);

// Every row, in table order.
std::span<const FamilyEntry> FamilyEntries();

}  // namespace isp
