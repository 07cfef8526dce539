/*
 * Drives a RunJournal through scripted sequences of status lines, marks, traffic and port errors,
 * and checks the one-line ending that Describe gives for each. A second test checks one finished
 * line's start and end times, as its sink receives them, and the byte totals, and that Begin
 * clears both.
 */
#include "ui/run_journal.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/clock.h"

namespace isp {
namespace {

// What a run showed, step by step, and what the journal makes of its end.
TEST(RunJournal, SaysWhatEndedARunFromWhereItStood) {
  const LineSettings line{"COM7", "/dev/ttyUSB0", 57600, 'E'};
  // Only the count matters: OnTraffic adds bytes.size(), here 12, to the current line's received
  // total.
  const std::vector<uint8_t> some(12, 0x2B);
  struct Case {
    const char* name;
    std::function<void(RunJournal&)> run;
    RunEnding ending;
    std::string said;
  };
  const Case cases[] = {
      {"silent at entry",
       [&](RunJournal& j) {
         j.OnLineSettings(line);
         j.OnLine("Starting ISP mode", true);
         j.OnMark("?", 9);
       },
       {},
       "no answer from the device in 'Starting ISP mode' (57600 bps, 8E1): check the cable "
       "and the power"},
      {"went quiet while programming",
       [&](RunJournal& j) {
         j.OnLineSettings(line);
         j.OnLine("Erasing", true);
         j.OnMark("ok", 0);
         j.OnLine("Programming", true);
         j.OnTraffic(TrafficDirection::kReceived, some);
         j.OnProgress(42);
         // OnProgress(42) set percent first, so OnLine strips the trailing "42%" and trims,
         // leaving "Programming"; its 12 received bytes pick the "stopped answering" text over "no
         // answer".
         j.OnLine("Programming  42%", false);  // the display writes the percentage into it
         // An empty new line takes the final "?", so Describe goes back to "Programming", whose
         // mark stays empty.
         j.OnLine("", true);
         j.OnMark("?", 9);
       },
       {.timed_out = true},
       "the device stopped answering during 'Programming' at 42 %"},
      {"nothing after a finished line",
       [&](RunJournal& j) {
         j.OnLineSettings(line);
         j.OnLine("Restarting", true);
         j.OnMark("ok", 0);
         j.OnLine("", true);
         // "Restarting" kept its "ok", so with timed_out the text says "after" it, not "in" it.
         j.OnMark("?", 9);
       },
       {.timed_out = true},
       "no answer from the device after 'Restarting' (57600 bps, 8E1): "
       "check the cable and the power"},
      {"a result of its own",
       [&](RunJournal& j) {
         j.OnLine("Versions conflict !!!", true);
         j.OnMark("ERROR", 9);
         j.OnLine("", true);
         j.OnMark("?", 9);
       },
       {},
       "the run ended at 'Versions conflict !!!': ERROR"},
      {"the port never opened",
       [&](RunJournal& j) {
         // With no lines yet error_phase_ is 0, and the line added next makes phases_.size() - 1
         // also 0, so the port error still counts as the ending; a busy port adds no line name.
         j.OnPortError("COM7", PortError{PortFault::kBusy, 16, "busy", "/dev/ttyUSB0"});
         j.OnLine("", true);
         j.OnMark("?", 9);
       },
       {},
       "COM7: in use by another program"},
      {"the adapter was pulled",
       [&](RunJournal& j) {
         j.OnLineSettings(line);
         j.OnLine("Blank checking", true);
         j.OnTraffic(TrafficDirection::kReceived, some);
         // The port error comes after the line began, so it wins over timed_out; kGone appends the
         // name of the last line with text.
         j.OnPortError("COM7", PortError{PortFault::kGone, 5, "I/O error", "/dev/ttyUSB0"});
         j.OnMark("?", 9);
       },
       {.timed_out = true},
       "COM7: the device went away during 'Blank checking'"},
      {"stopped",
       [&](RunJournal& j) {
         j.OnLine("Starting ISP mode", true);
         j.OnMark("?", 9);
       },
       {.stopped = true},
       "stopped"},
  };
  // One clock serves every case; each gets a fresh journal and Begin, so its times start from the
  // clock's current reading.
  VirtualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunJournal journal(clock);
    journal.Begin();
    c.run(journal);
    EXPECT_EQ(journal.Describe(c.ending), c.said);
  }
}

TEST(RunJournal, KeepsEachLineWithItsTimesAndTheBytesOfTheRun) {
  VirtualClock clock;
  RunJournal journal(clock);
  struct Sink : JournalSink {
    std::vector<PhaseRecord> phases;
    void OnPhase(const PhaseRecord& p) override { phases.push_back(p); }
    void OnPhaseProgress(const PhaseRecord&, uint32_t) override {}
  } sink;
  journal.set_sink(&sink);
  journal.Begin();
  const std::vector<uint8_t> bytes(5, 1);
  journal.OnLine("Erasing", true);
  // OnLine stamped start_ms before this sleep and OnMark stamps end_ms after it, so the difference
  // is exactly 300.
  clock.SleepMs(300);
  journal.OnTraffic(TrafficDirection::kSent, bytes);
  journal.OnTraffic(TrafficDirection::kReceived, bytes);
  journal.OnMark("ok", 0);
  ASSERT_EQ(sink.phases.size(), 1u);
  EXPECT_EQ(sink.phases[0].text, "Erasing");
  EXPECT_EQ(sink.phases[0].mark, "ok");
  EXPECT_EQ(sink.phases[0].end_ms - sink.phases[0].start_ms, 300u);
  EXPECT_EQ(journal.bytes_sent(), 5u);
  EXPECT_EQ(journal.bytes_received(), 5u);
  // A new run starts from nothing.
  journal.Begin();
  EXPECT_TRUE(journal.phases().empty());
  EXPECT_EQ(journal.bytes_sent(), 0u);
}

}  // namespace
}  // namespace isp
