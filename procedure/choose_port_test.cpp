// Which link options the port dialog offers for a device type, and what a cancelled dialog resets.
#include "procedure/choose_port.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "procedure/testing/procedure_rig.h"
#include "sim/bootloader_responder.h"

namespace isp {
namespace {

// Builds a rig for device type `code` with no port preselected, so ChoosePort always reaches the
// dialog; each entry of `package` becomes a firmware slot of that type.
struct Fixture : sim::testing::ProcedureRig<sim::BootloaderResponder> {
  explicit Fixture(uint16_t code, std::initializer_list<uint16_t> package = {})
      : ProcedureRig(code, code) {
    port.SelectedPort.clear();
    for (uint16_t type : package) set.slots.push_back({type, 0, BlockKind::kSizeClass, {}});
  }
  // The last dialog request the simulated operator recorded; valid only after ChoosePort showed
  // the dialog.
  const PortDialogRequest& Asked() const { return op.port_requests.back(); }
};

TEST(ChoosePort, APortGivenOnTheCommandLineIsTakenWithoutTheDialog) {
  Fixture f(57);
  f.port.SelectedPort = "COM7";
  f.options.LinkChoice = 0;
  EXPECT_TRUE(ChoosePort(f.pctx));
  EXPECT_TRUE(f.op.port_requests.empty());
  EXPECT_EQ(f.options.LinkChoice, 1);
}

TEST(ChoosePort, OptionsOfferedByDeviceTypeAndPackage) {
  struct Case {
    const char* name;
    uint16_t code;
    std::initializer_list<uint16_t> package;
    bool rs485_checked;
    bool slow, restart, rs485, direct, expanders;
  };
  const Case cases[] = {
      {"slow-mode type", 1, {1}, false, true, true, false, false, false},
      {"restart-only type", 28, {28}, false, false, false, false, false, false},
      {"RK type", 94, {94}, false, false, true, false, true, false},
      {"CRC-32 panel", 166, {166}, false, false, false, false, false, true},
      {"199 alone, spoken to directly", 199, {199}, false, false, true, true, false, false},
      {"199 alone, on the bus", 199, {199}, true, false, false, true, false, false},
      {"199 with a bus expander", 199, {199, 200}, true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.code, c.package);
    // The RS-485 box's state before the call decides the restart box for the bus_or_direct type:
    // unchecked shows it, checked hides it, as the two 199-alone rows show.
    f.port_options.CBrs485 = c.rs485_checked;
    // Slow starts checked so the request's slow flag equals its visibility, since a hidden slow
    // box is unchecked before the dialog.
    f.port_options.CBslow = true;
    // A queued answer makes the dialog succeed with COM3 as the selected port.
    f.op.port_answers.push_back(std::string("COM3"));
    EXPECT_TRUE(ChoosePort(f.pctx));
    const PortDialogRequest& asked = f.Asked();
    EXPECT_EQ(asked.caption, "Choose port");
    EXPECT_EQ(asked.slow_visible, c.slow);
    EXPECT_EQ(asked.restart_visible, c.restart);
    EXPECT_EQ(asked.rs485_visible, c.rs485);
    EXPECT_EQ(asked.direct_visible, c.direct);
    EXPECT_EQ(asked.expanders_visible, c.expanders);
    // An option that is not offered is not left checked.
    EXPECT_EQ(asked.slow, c.slow);
    // When RS-485 is not offered, ChoosePort clears CBrs485 even if the case checked it first.
    if (!c.rs485) {
      EXPECT_FALSE(f.port_options.CBrs485);
    }
    EXPECT_EQ(f.port.SelectedPort, "COM3");
  }
}

TEST(ChoosePort, CancelResetsThePortAndTheSlowAndRestartOptions) {
  Fixture f(1, {1});
  f.port_options.CBslow = true;
  f.port_options.CBrst = true;
  f.port_options.CBman = true;
  EXPECT_FALSE(ChoosePort(f.pctx));  // no answer queued: the dialog is cancelled
  EXPECT_FALSE(f.port_options.CBslow);
  EXPECT_FALSE(f.port_options.CBrst);
  EXPECT_FALSE(f.port_options.CBman);
  EXPECT_TRUE(f.port.SelectedPort.empty());
  // An empty port after the dialog marks the run as failed, besides the false return.
  EXPECT_TRUE(f.proc.Failure);
}

}  // namespace
}  // namespace isp
