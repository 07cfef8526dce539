// The expander file server headless: "isp --file-server 9" serves the expander files beside the
// program to a simulated panel on a pty until SIGTERM, and ends with 6; the panel checks every
// answer it got.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tools/e2e/testing/e2e_rig.h"

namespace isp {
namespace {

using e2e::Child;
using e2e::ReadText;

class UnattendedRunServingFiles : public e2e::RunRig {
 protected:
  // Writes `size` bytes following the pattern i * 13 + 5, cut to a char, so the served bytes are
  // not all alike.
  void WriteFile(const std::string& name, size_t size) {
    std::ofstream out(work_ + "/" + name, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(char(i * 13 + 5));
  }
};

// Two files of different sizes lie in work_, the folder isp-sim's panel is given with --folder.
TEST_F(UnattendedRunServingFiles, ServesThePanelUntilSigtermAndEndsWithSix) {
  const std::string program = Package(Image(166, "1.20", 1));
  WriteFile("alpha.gcd", 5000);
  WriteFile("beta.gcd", 300);
  ASSERT_TRUE(StartSim({Tool("isp-sim"), "--dir", devices_, "--port", "9", "--panel", "--folder",
                        work_, "--log", TrafficLogPath()}));
  Child isp;
  ASSERT_TRUE(isp.Start({program, "--file-server", "9"}, {"ISP_DEVICE_DIR=" + devices_},
                        work_ + "/isp.out", work_ + "/isp.err"));
  // The panel says when it has checked everything.
  bool finished = false;
  // Polls every ten steps until isp-sim's output holds the panel's result line, giving up at the
  // run limit or as soon as isp ends on its own.
  for (int waited = 0; waited < e2e::kRunLimitMs && isp.running(); waited += e2e::kStepMs * 10) {
    if (ReadText(work_ + "/isp-sim.out").find("panel: ") != std::string::npos) {
      finished = true;
      break;
    }
    usleep(e2e::kStepMs * 10 * 1000);
  }
  ASSERT_TRUE(finished) << ReadText(work_ + "/isp.err") << ReadText(work_ + "/isp-sim.out");
  EXPECT_TRUE(isp.running()) << "the server runs until it is stopped";
  // SIGTERM is sent only after the panel has finished, and the server is then expected to end with
  // 6.
  isp.Signal(SIGTERM);
  EXPECT_EQ(isp.Wait(e2e::kStopLimitMs), 6) << ReadText(work_ + "/isp.err");
  const std::string out = ReadText(work_ + "/isp.out");
  EXPECT_NE(out.find("File server for updating KORVEX 2 expanders"), std::string::npos) << out;
  EXPECT_NE(out.find("alpha.gcd"), std::string::npos) << out;
  // Stopping isp-sim leaves its output with the panel's final tally: zero failed and no failed
  // check mean every answer matched.
  const std::string err = StopDevice();
  const std::string panel = ReadText(work_ + "/isp-sim.out");
  EXPECT_NE(panel.find(", 0 failed"), std::string::npos) << panel << err;
  EXPECT_EQ(panel.find("check FAILED"), std::string::npos) << panel;
}

// Image 193 carries no panel firmware, so the file server refuses at once with exit code 1 and
// says why.
TEST_F(UnattendedRunServingFiles, APackageWithoutAPanelFirmwareCannotServe) {
  const std::string program = Package(Image(193, "6.00", 1));
  ASSERT_TRUE(
      StartSim({Tool("isp-sim"), "--dir", devices_, "--port", "9", "--panel", "--folder", work_}));
  const e2e::IspRun run = RunIspWith(program, "serve", {"--file-server", "9"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("no firmware of a panel that fetches expander files"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace isp
