#include "link/device_record.h"

#include <gtest/gtest.h>

#include "firmware/device_sets.h"

namespace isp {
namespace {

TEST(DeviceRecord, EachCodeUpToTheHighestHasItsOwnRecord) {
  for (int code = 0; code <= kHighestDeviceTypeCode; ++code) {
    EXPECT_EQ(DeviceRecordFor(uint16_t(code)).code, code);
  }
}

// Where a row serves part of a family, the part must win over the family's own row, whichever
// comes first in the family's ranges.
TEST(DeviceRecord, EntryStyleTakesThePartBeforeItsFamily) {
  struct Case {
    uint16_t code;
    EntryStyle style;
  };
  const Case cases[] = {
      {161, EntryStyle::kBlock4Keyed},
      {178, EntryStyle::kBlock24Keyed},
      {232, EntryStyle::kPhraseKeyedChecked},
      {26, EntryStyle::kPhraseKeyed},
      {62, EntryStyle::kVariantBlockThenFf},
      {50, EntryStyle::kBlockThenFf},
      {79, EntryStyle::kFfTrainAt115200},
      {239, EntryStyle::kFfTrainAt9600},
      {57, EntryStyle::kRandomPhrasePrompt},
      {19, EntryStyle::kSplitPhrasePrompt},
      {255, EntryStyle::kPhrasePromptAt9600},
      {1, EntryStyle::kPhrasePromptAt4800},
      {94, EntryStyle::kDoubleFfKeyedAfterPreBlock},
      {113, EntryStyle::kDoubleFfKeyedFast},
      {227, EntryStyle::kBusSlot227},
      {199, EntryStyle::kDirectBlockKeyed},
      {131, EntryStyle::kNone},
      {43, EntryStyle::kRestartBlock},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceRecordFor(c.code).entry.style, c.style) << "code " << c.code;
  }
}

// The bus-or-direct code is named as such; what it does is left to the option, so the facts of
// the sets that leave it out stay false, while its direct form's speed raise is recorded.
TEST(DeviceRecord, TheBusOrDirectCodeLeavesTheOptionToItsPhase) {
  const DeviceRecord& d = DeviceRecordFor(kBusOrDirectCode);
  EXPECT_TRUE(d.bus_or_direct);
  EXPECT_EQ(d.link.frame_kind, FrameKind::kWordSum);
  EXPECT_TRUE(d.link.word_sum_deframed);
  EXPECT_EQ(DeviceRecordFor(189).link.frame_kind, FrameKind::kWordSum);
  EXPECT_FALSE(DeviceRecordFor(189).link.word_sum_deframed);  // its replies are taken raw
  EXPECT_FALSE(d.link.nudged_after_silence);
  EXPECT_FALSE(d.restart.only);
  EXPECT_FALSE(d.decide.bus_expander);
  EXPECT_FALSE(d.port_dialog.no_restart_box);
  EXPECT_EQ(d.entry.speed_raise_baud, 19200u);
  EXPECT_FALSE(DeviceRecordFor(198).bus_or_direct);
  EXPECT_TRUE(DeviceRecordFor(198).link.nudged_after_silence);
  EXPECT_TRUE(DeviceRecordFor(kUsbOrSerialModule).usb_or_serial);
  EXPECT_TRUE(DeviceRecordFor(kUsbOrSerialModule).usb.family);
}

// Facts chosen by the first (or, for the follow-up limit, the last) of several sets.
TEST(DeviceRecord, OrderedChoicesFollowTheirSets) {
  EXPECT_EQ(DeviceRecordFor(166).entry.banner, BannerAwaited::kNever);
  EXPECT_EQ(DeviceRecordFor(43).entry.banner, BannerAwaited::kFirstEntryOnly);
  EXPECT_TRUE(DeviceRecordFor(43).entry.banner_announced);
  EXPECT_EQ(DeviceRecordFor(28).entry.banner, BannerAwaited::kAlways);
  EXPECT_EQ(DeviceRecordFor(208).entry.reentry_prompt, ReentryPrompt::kNone);
  EXPECT_EQ(DeviceRecordFor(159).entry.reentry_prompt, ReentryPrompt::kStartingIspMode);
  EXPECT_EQ(DeviceRecordFor(3).entry.reentry_prompt, ReentryPrompt::kWaitingForIspMode);
  EXPECT_EQ(DeviceRecordFor(21).entry.speed_raise_baud, 6400u);
  EXPECT_EQ(DeviceRecordFor(52).entry.speed_raise_baud, 38400u);
  EXPECT_EQ(DeviceRecordFor(51).entry.first_instruction, FirstInstruction::kPowerCycle);
  EXPECT_EQ(DeviceRecordFor(28).follow_up.limit_ms, 15000u);
  EXPECT_EQ(DeviceRecordFor(165).follow_up.limit_ms, 120000u);
  EXPECT_EQ(DeviceRecordFor(3).follow_up.limit_ms, 75000u);
  EXPECT_EQ(DeviceRecordFor(28).follow_up.then, FollowUpThen::kReenter);  // restart-only, back
  EXPECT_EQ(DeviceRecordFor(109).follow_up.then, FollowUpThen::kNextDevice);
  EXPECT_EQ(DeviceRecordFor(29).follow_up.then, FollowUpThen::kChecksAfterEntry);
  EXPECT_EQ(DeviceRecordFor(232).follow_up.signal, FollowUpSignal::kReadyReentryOn);
  EXPECT_TRUE(DeviceRecordFor(232).follow_up.reopen_if_unchanged);
  EXPECT_EQ(DeviceRecordFor(28).follow_up.baud, 4800u);
  EXPECT_EQ(DeviceRecordFor(166).memory.blank_check_wait, BlankCheckWait::kSlowest);
  EXPECT_EQ(DeviceRecordFor(189).usb.self_programming_limit_ms, 45000u);
  EXPECT_EQ(DeviceRecordFor(138).usb.self_programming_limit_ms, 30000u);
  EXPECT_STREQ(DeviceRecordFor(199).decide.lowest_version, "2.15");
  EXPECT_EQ(DeviceRecordFor(3).decide.lowest_version, nullptr);
}

// The stand-in and any code no list names share the record of a code in no list: stuffed frames,
// a scrambled link, no entry row, the default follow-up limit.
TEST(DeviceRecord, CodesPastTheTableShareTheRecordOfNoList) {
  const DeviceRecord& stand_in = DeviceRecordFor(kBusOrDirectStandIn);
  EXPECT_EQ(&stand_in, &DeviceRecordFor(0xFFFF));
  EXPECT_EQ(&stand_in, &DeviceRecordFor(kHighestDeviceTypeCode + 1));
  EXPECT_FALSE(stand_in.bus_or_direct);
  EXPECT_EQ(stand_in.link.frame_kind, FrameKind::kStuffed);
  EXPECT_TRUE(stand_in.link.scrambles);
  EXPECT_FALSE(stand_in.link.hid);
  EXPECT_EQ(stand_in.entry.style, EntryStyle::kNone);
  EXPECT_EQ(stand_in.follow_up.limit_ms, 75000u);
}

}  // namespace
}  // namespace isp
