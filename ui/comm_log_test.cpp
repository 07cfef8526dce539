/*
 * Checks how CommLog breaks and stamps traffic lines, that the switches choose what the sink gets
 * while the file gets every line, and that a simulated port's settings, status and traffic arrive
 * in order.
 */
#include "ui/comm_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_device.h"
#include "sim/testing/engine_rig.h"

namespace isp {
namespace {

using Lines = std::vector<std::string>;

// n consecutive bytes from `from`, wrapping at 256: Count(20, 0xF0) gives F0..FF, then 00..03.
std::vector<uint8_t> Count(int n, uint8_t from) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(uint8_t(from + i));
  return bytes;
}

TEST(CommLog, LinesBreakAtDirectionChangesAndSixteenBytes) {
  VirtualClock clock(5000);
  CommLog log(clock);
  Lines memo;
  log.set_sink([&](std::string_view line) { memo.emplace_back(line); });
  log.set_traffic_on(true);
  // The first stamp fixes the start, so the clock's 5000 shows as 0.000 and the 20 bytes split 16
  // and 4.
  log.OnTraffic(TrafficDirection::kSent, Count(20, 0xF0));
  clock.SleepMs(1234);
  // The direction change flushes the sent line; both received calls join one line stamped 1.234.
  log.OnTraffic(TrafficDirection::kReceived, std::vector<uint8_t>{'+'});
  log.OnTraffic(TrafficDirection::kReceived, std::vector<uint8_t>{'?'});
  // The received line is still pending until this call.
  log.Flush();
  EXPECT_EQ(memo, (Lines{
                      "     0.000 > F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF",
                      "     0.000 > 00 01 02 03",
                      "     1.234 < 2B 3F",
                  }));
}

TEST(CommLog, BoxesChooseWhatTheMemoGetsAndTheFileGetsEverything) {
  const std::string path = ::testing::TempDir() + "comm_log_test.txt";
  // Starts from an empty file so the counted lines are this test's only.
  std::remove(path.c_str());
  VirtualClock clock(0);
  CommLog log(clock);
  ASSERT_TRUE(log.OpenFile(path));
  Lines memo;
  log.set_sink([&](std::string_view line) { memo.emplace_back(line); });
  StatusDisplay status;
  status.add_listener(&log);
  status.ZQclear();

  struct Step {
    bool traffic_on, status_on;
    size_t memo_lines;  // what the memo holds afterwards
  };
  // Each step makes three lines: traffic, the status line that flushes it, and the mark. The memo
  // grows by 0, 1 (traffic), 2 (status) and 3 (both): 0, 1, 3, 6.
  const Step steps[] = {{false, false, 0}, {true, false, 1}, {false, true, 3}, {true, true, 6}};
  int file_lines_expected = 0;
  for (const Step& step : steps) {
    log.set_traffic_on(step.traffic_on);
    log.set_status_on(step.status_on);
    log.OnTraffic(TrafficDirection::kSent, std::vector<uint8_t>{0x3F});
    status.ZQadd("Erasing");
    status.ZQstatus("ok", 4, 0);
    file_lines_expected += 3;
    EXPECT_EQ(memo.size(), step.memo_lines);
  }
  log.Flush();
  std::ifstream file(path);
  Lines lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(int(lines.size()), file_lines_expected);
  // The clock never advances, so every stamp is 0.000.
  EXPECT_EQ(lines[0], "     0.000 > 3F");
  EXPECT_EQ(lines[1], "     0.000 | Erasing");
  EXPECT_EQ(lines[2], "     0.000 |   [ok]");
}

TEST(CommLog, HearsThePortBothWaysInOrder) {
  sim::testing::EngineRig<sim::FrameResponder> rig(17, 17);
  rig.device.SetDefaultReply(sim::ScriptedReply::Wire({'+'}, 3));
  CommLog log(rig.clock);
  Lines memo;
  log.set_sink([&](std::string_view line) { memo.emplace_back(line); });
  log.set_traffic_on(true);
  log.set_status_on(true);
  rig.port.add_traffic_observer(&log);
  rig.status.add_listener(&log);
  // Opening the port reports its line settings, which must come before the status line and the
  // traffic.
  ASSERT_TRUE(rig.port.RSinit(1, 'N'));
  rig.status.ZQadd("Restarting");
  static constexpr uint8_t kRestart[] = {0xF4};
  rig.link.LinkSendCommand(kRestart);
  rig.link.LinkWait(20, /*drain=*/true);
  log.Flush();
  // At least the settings, the status line, the sent line and the received line.
  ASSERT_GE(memo.size(), 4u);
  // The port's line settings come first, as it was opened.
  EXPECT_NE(memo[0].find("= "), std::string::npos) << memo[0];
  EXPECT_NE(memo[0].find("115200 bps, 8N1"), std::string::npos) << memo[0];
  EXPECT_NE(memo[1].find("| Restarting"), std::string::npos);
  EXPECT_NE(memo[2].find(" > "), std::string::npos) << memo[2];
  EXPECT_NE(memo[2].find("F4"), std::string::npos) << memo[2];
  // The device's reply '+' is logged as 2B on the last received line.
  EXPECT_NE(memo.back().find("< 2B"), std::string::npos) << memo.back();
}

}  // namespace
}  // namespace isp
