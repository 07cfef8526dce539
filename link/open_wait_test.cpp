// The run's wait limit against the prompt wait, on the virtual clock: it bounds the wait that has
// no time-out of its own and no other.
#include "link/open_wait.h"

#include <gtest/gtest.h>

#include "link/entry_engines.h"
#include "sim/entry_model.h"
#include "sim/testing/engine_rig.h"

namespace isp {
namespace {

using Rig = sim::testing::EngineRig<sim::EntryModel>;

TEST(OpenWait, BoundsOnlyThePromptWaitWithoutATimeOut) {
  struct Case {
    const char* name;
    uint32_t prompt_after_ms;  // 0: the device never prompts
    uint32_t timeout_ms;       // the wait's own; 0 for none
    uint32_t limit_ms;         // the run's; 0 for none
    bool prompted;
    uint32_t ends_after_ms;
    const char* reason;
  };
  const Case cases[] = {
      {"no time-out: the limit ends it", 0, 0, 4000, false, 4000,
       "no device answered on COM7 within 4 s: is it powered and connected?"},
      {"no time-out: the prompt within the limit", 3000, 0, 4000, true, 3000, ""},
      {"its own time-out is kept, shorter limit or not", 0, 1200, 500, false, 1200, ""},
      {"no time-out, no limit: still waiting at Stop", 0, 0, 0, false, 30000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bootloader prompts at 19200, or at a speed the tool never opens.
    Rig f(57, sim::EntryModelConfig{.boot_baud = c.prompt_after_ms != 0 ? 19200u : 4800u,
                                    .prompt_delay_ms = c.prompt_after_ms,
                                    .in_bootloader = true});
    f.run.WaitLimitMs = c.limit_ms;
    f.StopAfter(30000);
    ASSERT_TRUE(OpenPort(f.ctx, 6, 'N'));
    const uint32_t start = f.clock.NowMs();
    EXPECT_EQ(IspPromptWait(f.ctx, c.timeout_ms), c.prompted);
    EXPECT_EQ(f.state.AbortFlag, !c.prompted);
    EXPECT_EQ(f.state.StopRequested, c.limit_ms == 0 && c.timeout_ms == 0);
    const uint32_t took = f.clock.NowMs() - start;
    EXPECT_GE(took, c.ends_after_ms);
    EXPECT_LE(took, c.ends_after_ms + 150);
    EXPECT_EQ(f.run.FailureReason, c.reason);
  }
}

TEST(OpenWait, ReasonGivesTheLimitInSeconds) {
  const struct {
    uint32_t ms;
    const char* text;
  } cases[] = {{120'000, "120 s"}, {5000, "5 s"}, {1500, "1.5 s"}, {250, "0.25 s"}};
  for (const auto& c : cases) EXPECT_EQ(SecondsText(c.ms), c.text) << c.ms;
  EXPECT_EQ(NoAnswerReason("COM12", 90'000),
            "no device answered on COM12 within 90 s: is it powered and connected?");
}

}  // namespace
}  // namespace isp
