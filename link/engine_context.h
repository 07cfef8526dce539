// What the bootloader engines work with: the link and its port, the operator and the status
// display, and the state of the run that they read or keep between commands.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "firmware/memory_profile_table.h"
#include "link/device_record.h"
#include "link/exchange.h"
#include "link/link_state.h"

namespace isp {

class Clock;
class Operator;
class SerialPort;
class StatusDisplay;

// What an unattended run did by itself against a poor line, each counted for the whole run so
// that it stays bounded. The Program command clears them.
struct UnattendedRecoveries {
  int TryAgainYes = 0;       // "Error - try again ?" answered Yes
  int IdentifySessions = 0;  // new sessions after an identification that failed its attempts
  int ReadyRequests = 0;     // ready requests sent again after a banner that did not come
};

// State of the run that the engines read (set by the procedure) or carry between commands.
struct RunState {
  int MemoryProfile = 0;          // of the loaded image; 0 for none
  bool ImageFormatOneOrTwo = false;  // the loaded image identifies itself by a format 1 or 2 header
  int Crc32SubMode = 0;           // the procedure's sub-mode for codes 166..168: 0, 1 or 2
  bool DoubleCount = false;       // the procedure's doubling flag of the count command
  bool LongWaitOption = false;    // the procedure's long-wait option
  bool IspReentry = false;        // the device comes back into its bootloader by itself
  std::mt19937 Random{};          // the run's random source, seeded by the Program command

  uint8_t AutoRetries = 0;        // automatic retries the operator granted
  bool RetryDeclined = false;     // the operator answered No to "Error - try again ?"
  // No one is there to answer (the run was started from the command line): the run does by
  // itself, a bounded number of times, what a person at the bench would do about a poor line.
  // Set by the Program command.
  bool Unattended = false;
  UnattendedRecoveries Recoveries;
  bool TypeAliasSeen = false;     // an identification reported the aliased type code

  std::string BootloaderVersion;  // the version text of the last identification, e.g. "1.23"
  bool FlashUnlocked = false;     // the option engine unlocked the flash in this run
  uint32_t RegionCode = 0;  // the letter of the option-register signature; 0 before one was read
  std::string OptionSignatureText;  // the signature as shown; empty when there is none

  // An unattended run bounds every wait that would otherwise have none (a prompt awaited under
  // IspReentry, a device awaited to appear): this many milliseconds at most; 0 keeps the wait
  // unlimited, as it is for an operator at the bench. Set by the Program command.
  uint32_t WaitLimitMs = 0;
  // The limit ended a wait in this run: the device is not coming, so nothing is tried again.
  bool WaitLimitReached = false;
  // What ended the run without success, in words for the person at the station ("no device
  // answered on COM7 within 120 s: is it powered and connected?"). The first reason given wins;
  // the Program command clears it.
  std::string FailureReason;
};

// Records why the run ends, unless an earlier, closer cause was recorded already.
inline void SetFailureReason(RunState& run, std::string reason) {
  if (run.FailureReason.empty()) run.FailureReason = std::move(reason);
}

struct EngineContext {
  Link& link;
  LinkState& state;
  LinkOptions& options;
  SerialPort& port;
  Clock& clock;
  Operator& op;
  StatusDisplay& status;
  RunState& run;

  // The record of the device type in use.
  const DeviceRecord& device() const { return DeviceRecordFor(state.DeviceTypeCode); }
};

}  // namespace isp
