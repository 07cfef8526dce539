// USB devices end to end: the packaged isp, its USB devices played by "isp-sim --usb" on the
// emulation socket (ISP_USB_EMULATION), each run unattended to its exit code; the simulated
// devices say at their end what their memories hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/e2e/testing/e2e_rig.h"

namespace isp {
namespace {

using e2e::ReadText;

class UnattendedRunOverUsb : public e2e::RunRig {
 protected:
  std::string Socket() const { return work_ + "/usb.sock"; }
  // The simulated USB devices of `type` holding `flash`, checked at their end against `expect`.
  bool StartUsb(uint16_t type, const std::string& flash, const std::string& expect,
                std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {Tool("isp-sim"), "--usb", "--type", std::to_string(type),
                                     "--socket", Socket(), "--flash", flash, "--expect", expect,
                                     "--log", TrafficLogPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return StartSim(argv);
  }
  e2e::IspRun RunOnUsb(const std::string& program, std::vector<std::string> arguments) {
    return RunIspWith(program, "usb", arguments,
                      {"ISP_USB_EMULATION=" + Socket(), "ISP_USB_VENDOR_ID="});
  }
  // What the devices said at their end.
  std::string Summary() {
    StopDevice();
    return ReadText(work_ + "/isp-sim.out");
  }
};

// A device of report streams that programs itself and says "OK:ETH" around its return.
TEST_F(UnattendedRunOverUsb, ReportStreamDeviceIsUpdatedAndSaysSo) {
  const std::string fresh = Image(131, "1.12", 1);
  const std::string program = Package(fresh);
  ASSERT_TRUE(StartUsb(131, Image(131, "1.09", 2), fresh)) << ReadText(work_ + "/isp-sim.err");
  const e2e::IspRun run = RunOnUsb(program, {"1", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 6) << run.out << run.err;
  EXPECT_EQ(run.Mark("Waiting for end of programming"), "ETH updated") << run.out;
  EXPECT_EQ(run.Count("firmware successfully updated"), 1) << run.out;
  const std::string summary = Summary();
  EXPECT_NE(summary.find("device 1, type 131: attached"), std::string::npos) << summary;
  EXPECT_NE(summary.find("matches the expected image"), std::string::npos) << summary;
}

// The module that can be reached either way, on USB: single reports, and the wait for it to
// leave and come back from its own programming.
TEST_F(UnattendedRunOverUsb, SingleReportModuleOnUsbIsUpdated) {
  const std::string fresh = Image(159, "1.12", 3);
  const std::string program = Package(fresh);
  ASSERT_TRUE(StartUsb(159, Image(159, "1.09", 4), fresh)) << ReadText(work_ + "/isp-sim.err");
  const e2e::IspRun run = RunOnUsb(program, {"--usb", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 6) << run.out << run.err;
  EXPECT_EQ(run.Mark("Waiting for USB self down"), "ok") << run.out;
  EXPECT_EQ(run.Count("firmware successfully updated"), 1) << run.out;
  EXPECT_NE(Summary().find("matches the expected image"), std::string::npos);
}

// A host found the same is followed by the firmware of the module behind it.
TEST_F(UnattendedRunOverUsb, CompanionFirmwareFollowsTheHost) {
  const std::string host = Image(105, "1.20", 5);
  const std::string module = Image(100, "2.05", 6);
  const std::string program = Package(std::vector<std::string>{host, module});
  ASSERT_TRUE(StartUsb(105, host, host,
                       {"--companion", "100:" + Image(100, "2.01", 7) + ":expect=" + module}))
      << ReadText(work_ + "/isp-sim.err");
  const e2e::IspRun run = RunOnUsb(program, {"1", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 6) << run.out << run.err;
  EXPECT_EQ(run.Count("TELVARO-ETH/PSTN checking"), 2) << run.out;
  EXPECT_EQ(run.Count("firmware successfully updated"), 1) << run.out;
  const std::string summary = Summary();
  EXPECT_NE(summary.find("device 1, module type 100: bootloader"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("differs from the expected image"), std::string::npos) << summary;
  EXPECT_NE(summary.find("1 self-programmings, matches the expected image"), std::string::npos)
      << summary;
}

// Nothing attached: an unattended run does not wait for ever.
TEST_F(UnattendedRunOverUsb, NoDeviceEndsAtTheWaitLimit) {
  const std::string program = Package(Image(131, "1.12", 8));
  ASSERT_TRUE(StartUsb(131, Image(131, "1.09", 9), Image(131, "1.09", 9), {"--count", "0"}))
      << ReadText(work_ + "/isp-sim.err");
  const e2e::IspRun run = RunOnUsb(program, {"--wait-limit", "2", "1", "FULLAUTO"});
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  EXPECT_NE(run.err.find("no USB device of the family was attached within 2 s"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace isp
