// Identification and acknowledged commands: asking a bootloader who it is, running commands it
// confirms with '+', commands with an answer of known length, the scrambled session start and
// the count command. Retries, time-outs and the operator's "try again" question live here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/engine_context.h"

namespace isp {

struct Identification {
  std::vector<uint8_t> reply;  // the accepted reply text
  uint16_t type = 0;           // the device-type code it gives (0 for 'v' replies)
  uint8_t extra = 255;         // set only by 'L' replies
};

// Sends 'Y' until the bootloader gives the same valid answer the required number of times.
// `repeats` equal answers within `attempts` tries when both are non-zero; otherwise 3 within 16.
// With `reopen` the port is reopened after every silent window and the attempts are not counted;
// an unattended run's wait limit ends the asking then (link/open_wait.h).
bool IspIdentify(EngineContext& ctx, Identification* out, bool reopen = false, int relay = 0,
                 uint8_t repeats = 0, uint32_t attempts = 0);

// Whether an 'S'-kind bootloader is listening.
bool IspProbeS(EngineContext& ctx);

// What became of an acknowledged command.
struct AckResult {
  bool confirmed = false;  // false only when the run was aborted (Stop, or the operator said No)
  std::string errors;      // "Errors:" and " 0xNN" for every byte of the last round of attempts
};

// Runs a command that the bootloader confirms with '+'; returns once it was confirmed or the run
// was aborted (AbortFlag). Up to 4 attempts per round; a failed round asks the operator "Error -
// try again ?" unless automatic retries remain or the operator already declined.
AckResult IspCommandAck(EngineContext& ctx, std::span<const uint8_t> command,
                        bool long_wait = false, int relay = 0);

// The retry question of a step that failed: an automatic retry the operator granted earlier is
// used up first; otherwise `question` is asked (Yes/No), unless the operator declined already
// (an unattended run answers Yes by itself a few times). Yes grants automatic retries; No sets
// AbortFlag and RetryDeclined. True to try again.
bool RetryQuestion(EngineContext& ctx, std::string_view question);

// Runs a command whose answer has `length` bytes; returns what came (possibly short), or nothing
// when the run was aborted.
std::vector<uint8_t> IspCommandReply(EngineContext& ctx, std::span<const uint8_t> command,
                                     bool framed, uint8_t length, bool repeat,
                                     uint16_t extra_wait_ms);

// Starts a scrambled session (for the families that scramble); scrambling is on afterwards. True
// when the device confirmed the session, or at once (scrambling off) for the codes that never
// scramble; false when the rounds were used up or the run was aborted.
bool ScrambleSessionStart(EngineContext& ctx);

// The count command of the families that take one.
void IspSetCount(EngineContext& ctx, uint16_t count);

}  // namespace isp
