#include "procedure/entry_loops.h"

#include <string_view>
#include <vector>

#include "link/bootloader_commands.h"
#include "link/entry_data.h"
#include "link/entry_engines.h"
#include "link/entry_handshakes.h"
#include "link/identification.h"
#include "link/open_wait.h"
#include "procedure/entry_rules.h"
#include "base/status_display.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIdentify[1] = {kIdentifyCommand};
constexpr int kEqualAnswers = 3;

constexpr uint8_t kPanelAnswerLength = 9;
constexpr uint16_t kPanelExtraWaitMs = 500;
// Unattended and not waiting for the operator's restart, the panels are unlocked this often at
// most before the entry counts as timed out.
constexpr int kUnlockRounds = 3;

constexpr uint8_t kRadioAnswerLength = 7;
constexpr uint16_t kRadioExtraWaitMs = 500;

constexpr uint8_t kPowerCycleAnswerLength = 11;
constexpr uint16_t kPowerCycleExtraWaitMs = 400;
constexpr int kFollowUpTries = 150;
constexpr uint16_t kPowerCycleDivisor = 1;

// Counts equal answers of the expected length in a row; another answer starts the count afresh.
class EqualAnswers {
 public:
  explicit EqualAnswers(size_t length) : length_(length) {}
  // True once the same answer came kEqualAnswers times in a row.
  bool Take(const Bytes& answer) {
    if (answer.size() != length_) {
      count_ = 0;
      last_.clear();
      return false;
    }
    count_ = answer == last_ ? count_ + 1 : 1;
    last_ = answer;
    return count_ >= kEqualAnswers;
  }

 private:
  size_t length_;
  Bytes last_;
  int count_ = 0;
};

std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void UnlockIdentifyLoop(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  OpenWait restart(e);  // waiting for the restart, the rounds are not counted
  for (int round = 1; !e.state.AbortFlag; ++round) {
    const Bytes answer = IspCommandReply(e, kIdentify, /*framed=*/true, kPanelAnswerLength,
                                         /*repeat=*/false, kPanelExtraWaitMs);
    if (e.state.AbortFlag || answer.size() == kPanelAnswerLength) return;
    if (!e.run.IspReentry && round > kUnlockRounds) {
      e.state.AbortFlag = true;  // the panel never answered: a time-out of the entry
      return;
    }
    if (e.run.IspReentry && restart.Expired()) return;
    IspUnlockChallenge(e);
  }
}

void RadioIdentifyLoop(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  EqualAnswers answers(kRadioAnswerLength);
  OpenWait steady(e);  // the restarts go on until the module answers steadily
  while (!e.state.AbortFlag && !steady.Expired()) {
    const Bytes answer = IspCommandReply(e, kIdentify, /*framed=*/true, kRadioAnswerLength,
                                         /*repeat=*/false, kRadioExtraWaitMs);
    if (e.state.AbortFlag) return;
    if (answers.Take(answer)) {
      e.status.ZQstatus("ok", 4, 0);
      return;
    }
    if (answer.size() != kRadioAnswerLength) IspRestartReopen(e, TextBytes(kRadioRestartCommand));
  }
}

void PowerCycleIdentifyLoop(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  const bool follow_up = ctx.proc.FollowUpPass;
  e.status.ZQadd(follow_up ? kWaitingForEndLine : kPowerCycleLine);
  OpenPort(e, kPowerCycleDivisor, 'N');
  EqualAnswers answers(kPowerCycleAnswerLength);
  OpenWait power_cycle(e);  // the operator's power cycle: the tries are not counted
  for (int tries = 0; !e.state.AbortFlag; ++tries) {
    if (follow_up) {
      if (tries >= kFollowUpTries) {
        e.state.AbortFlag = true;
        return;
      }
      e.status.ZQprogress(tries, kFollowUpTries, 1);
    } else if (power_cycle.Expired()) {
      return;
    }
    const Bytes answer = IspCommandReply(e, kIdentify, /*framed=*/true, kPowerCycleAnswerLength,
                                         /*repeat=*/false, kPowerCycleExtraWaitMs);
    if (e.state.AbortFlag) return;
    if (answers.Take(answer)) {
      e.status.ZQstatus("ok", 4, 0);
      return;
    }
  }
}

}  // namespace isp
