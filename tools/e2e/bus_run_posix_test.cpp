// Unattended runs of the packaged program on an RS-485 bus of simulated modules: "isp --bus 7
// FULLAUTO" finds the modules, takes the modules the choice ticks by itself, updates them and
// sums up on its standard streams, and the simulated modules say afterwards what they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/e2e/testing/e2e_rig.h"

namespace isp {
namespace {

using e2e::IspRun;
using e2e::ReadText;

class UnattendedRunOnBus : public e2e::RunRig {
 protected:
  // The modules' lines of isp-sim's summary, once it has ended.
  std::string ModulesAtTheEnd() {
    StopDevice();
    return ReadText(work_ + "/isp-sim.out");
  }
  static bool Says(const std::string& text, const std::string& line) {
    return text.find(line) != std::string::npos;
  }
};

TEST_F(UnattendedRunOnBus, UpdatesEachModuleOfAWordSumBusAndLeavesAConflictAlone) {
  const std::string program = Package(Image(193, "6.00", 1));
  const std::string old_image = Image(193, "5.50", 2);
  ASSERT_TRUE(
      StartBus({"3:193:" + old_image, "9:193:" + old_image, "9:193:" + old_image + ":boot=1.30",
                "12:193:" + old_image + ":state=app"}));
  const IspRun run = RunIspWith(program, "bus", {"--bus", "7", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 6) << run.err;
  // The choice, as said where no one can answer it.
  EXPECT_TRUE(Says(run.err, "[x] 0x0003 (Bus expander 193):  v5.50")) << run.err;
  EXPECT_TRUE(Says(run.err, "[-] 0x0009 (ADDRESS CONFLICT")) << run.err;
  EXPECT_TRUE(Says(run.err, "[x] 0x000C (Bus expander 193):  v5.50")) << run.err;
  // The summary: what was updated on standard output, no error text.
  EXPECT_TRUE(Says(run.out, "0x0003: Bus expander 193 - updated")) << run.out;
  EXPECT_TRUE(Says(run.out, "0x000C: Bus expander 193 - updated")) << run.out;
  EXPECT_FALSE(Says(run.err, "error, not updated")) << run.err;
  EXPECT_TRUE(Says(run.out, "exit code 6")) << run.out << run.err;

  const std::string modules = ModulesAtTheEnd();
  EXPECT_TRUE(Says(modules, "module 0x0003, type 193")) << modules;
  for (const char* address : {"0x0003", "0x000C"}) {
    const size_t at = modules.find(std::string("module ") + address);
    ASSERT_NE(at, std::string::npos) << modules;
    const std::string line = modules.substr(at, modules.find('\n', at) - at);
    EXPECT_TRUE(Says(line, "updated")) << line;
  }
  size_t conflicting = 0;
  for (size_t at = modules.find("module 0x0009"); at != std::string::npos;
       at = modules.find("module 0x0009", at + 1)) {
    const std::string line = modules.substr(at, modules.find('\n', at) - at);
    EXPECT_TRUE(Says(line, "as it started")) << line;
    ++conflicting;
  }
  EXPECT_EQ(conflicting, 2u) << modules;
}

TEST_F(UnattendedRunOnBus, UpdatesAGroupBusAllAtOnce) {
  constexpr uint32_t kSize = 24 * 128 + 68;  // 24 blocks of kind 1
  const std::string program = Package(GroupImage(159, "2.00", 1, 1, kSize, "N200") + ":1");
  const std::string old_image = GroupImage(159, "1.00", 2, 1, kSize, "O100");
  ASSERT_TRUE(StartBus({"5:159:" + old_image + ":kind=1:erase=100:restart=100",
                        "40:159:" + old_image + ":kind=1:erase=100:restart=100:lose=3,7",
                        "200:159:" + old_image + ":kind=1:erase=100:restart=100"}));
  const IspRun run = RunIspWith(program, "bus", {"--bus", "7", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 6) << run.err;
  for (const char* line : {"0x0005: Module 159 - updated", "0x0028: Module 159 - updated",
                           "0x00C8: Module 159 - updated"}) {
    EXPECT_TRUE(Says(run.out, line)) << line << "\n" << run.out;
  }
  const std::string modules = ModulesAtTheEnd();
  for (const char* address : {"0x0005", "0x0028", "0x00C8"}) {
    const size_t at = modules.find(std::string("module ") + address);
    ASSERT_NE(at, std::string::npos) << modules;
    const std::string line = modules.substr(at, modules.find('\n', at) - at);
    EXPECT_TRUE(Says(line, "\"N200\"") && Says(line, "updated")) << line;
  }
}

}  // namespace
}  // namespace isp
