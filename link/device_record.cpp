/*
 * Resolves each device type code into a DeviceRecord once, by testing the code against the code
 * sets of firmware/device_sets.h, and hands the result out by reference. Build fills every section
 * of the record from set memberships and exact code matches. Where several sets could give one
 * field a value, a lookup decides: StyleOf and FirstOf take the first row whose set holds the
 * code, and FollowUpLimitOf takes the last. BuildRecords runs Build for every code from 0 to
 * kHighestDeviceTypeCode, plus once for the code after it. DeviceRecordFor keeps that table in a
 * function-local static, so it is built on the first call and read-only afterwards.
 */
#include "link/device_record.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>

#include "firmware/device_sets.h"

namespace isp {
namespace {

// The wait of a USB device that programs itself after its restart.
constexpr uint32_t kSelfProgrammingLimitMs = 30000;
// The longer wait is chosen in Build only for codes that are also in kUsbSelfProgrammingWait. A
// code in kUsbWait45s alone keeps a limit of 0.
constexpr uint32_t kSelfProgrammingLimit45sMs = 45000;

// The rows of the entry table in table order: the first row whose family holds the code (and,
// where a row serves part of a family, whose part holds it too) gives its style.
struct StyleRow {
  // The set tested first. A code outside it skips the row, whatever `part` holds.
  const CodeSet* family;
  const CodeSet* part;  // null: the whole family
  EntryStyle style;
};
// Row order decides overlaps. A family split into parts lists its part rows before its
// whole-family row. So a code in both kPhraseKeyedEntry and kPortCheckedKeyedEntry gets
// kPhraseKeyedChecked, and one in kPhraseKeyedEntry only falls through to kPhraseKeyed. Families
// such as kShortOrLongBlockKeyedEntry, kBusSlotEntry or kDoubleFfBlockEntry have no whole-family
// row. A code in one of them but in none of its parts matches no row of that family, and the
// search goes on to later rows.
constexpr StyleRow kStyleRows[] = {
    {&kSealedKeyedEntry, nullptr, EntryStyle::kSealedKeyed},
    {&kBlockKeyedEntry, nullptr, EntryStyle::kBlock12Keyed},
    {&kPhraseKeyedEntry, &kPortCheckedKeyedEntry, EntryStyle::kPhraseKeyedChecked},
    {&kPhraseKeyedEntry, nullptr, EntryStyle::kPhraseKeyed},
    {&kShortOrLongBlockKeyedEntry, &kShortBlockKeyedEntry, EntryStyle::kBlock4Keyed},
    {&kShortOrLongBlockKeyedEntry, &kLongBlockKeyedEntry, EntryStyle::kBlock24Keyed},
    {&kBlockReopenEntry, nullptr, EntryStyle::kBlockReopen},
    {&kDirectBlockKeyedEntry, nullptr, EntryStyle::kDirectBlockKeyed},
    {&kSlowKeyedEntry, nullptr, EntryStyle::kSlowKeyed},
    {&kSlowPlainEntry, nullptr, EntryStyle::kSlowPlain},
    {&kKeyedAt9600Entry, &kOpenAt9600FirstEntry, EntryStyle::kKeyedAfter9600Open},
    {&kKeyedAt9600Entry, nullptr, EntryStyle::kKeyedAt9600},
    {&kKeyedBase57600Entry, nullptr, EntryStyle::kKeyedBase57600},
    {&kFastKeyedEntry, nullptr, EntryStyle::kFastKeyed},
    {&kCyclingEntry, &kCyclingWithParameterEntry, EntryStyle::kCyclingWithParameter},
    {&kCyclingEntry, nullptr, EntryStyle::kCyclingWithWord},
    {&kFixedEntry, nullptr, EntryStyle::kFixedPhrase},
    {&kSlowTableEntry, &kMidTableEntry, EntryStyle::kMidTable},
    {&kSlowTableEntry, nullptr, EntryStyle::kSlowTable},
    {&kFastTableEntry, nullptr, EntryStyle::kFastTable},
    {&kBusSlotEntry, &kBusSlot14Entry, EntryStyle::kBusSlot14},
    {&kBusSlotEntry, &kBusSlot15Entry, EntryStyle::kBusSlot15},
    {&kBusSlotEntry, &kBusSlot16Entry, EntryStyle::kBusSlot16},
    {&kBusSlotEntry, &kBusSlot20Entry, EntryStyle::kBusSlot20},
    {&kBusSlotEntry, &kBusSlot59Entry, EntryStyle::kBusSlot59},
    {&kBusSlotEntry, &kBusSlot60Entry, EntryStyle::kBusSlot60},
    {&kBusSlotEntry, &kBusSlot227Entry, EntryStyle::kBusSlot227},
    {&kUnlockChallengeEntry, nullptr, EntryStyle::kUnlockChallenge},
    {&kRadioRelayEntry, nullptr, EntryStyle::kRadioRelay},
    {&kPowerCycleIdentifyEntry, nullptr, EntryStyle::kPowerCycleIdentify},
    {&kWithoutEntrySequence, nullptr, EntryStyle::kWithoutSequence},
    {&kServiceFunctionEntry, nullptr, EntryStyle::kServicePromptAt115200},
    {&kServiceEntryAt38400, nullptr, EntryStyle::kServicePromptAt38400},
    {&kServiceEntryAt9600, nullptr, EntryStyle::kServicePromptAt9600},
    {&kPlainPromptAt38400Entry, nullptr, EntryStyle::kPlainPromptAt38400},
    {&kPhrasePromptEntry, &kPhrasePromptAt38400Entry, EntryStyle::kPhrasePromptAt38400},
    {&kPhrasePromptEntry, &kPhrasePromptAt9600Entry, EntryStyle::kPhrasePromptAt9600},
    {&kPhrasePromptEntry, &kRandomPhraseEntry, EntryStyle::kRandomPhrasePrompt},
    {&kPhrasePromptEntry, &kSplitPhraseEntry, EntryStyle::kSplitPhrasePrompt},
    {&kPhrasePromptEntry, nullptr, EntryStyle::kPhrasePromptAt4800},
    {&kDoubleFfBlockEntry, &kDoubleFfBlockAt1200, EntryStyle::kDoubleFfAt1200},
    {&kDoubleFfBlockEntry, &kDoubleFfKeyedAt9600Entry, EntryStyle::kDoubleFfKeyedAt9600},
    {&kDoubleFfBlockEntry, &kDoubleFfPreBlockEntry, EntryStyle::kDoubleFfKeyedAfterPreBlock},
    {&kDoubleFfBlockEntry, &kDoubleFfBlockFastKeyed, EntryStyle::kDoubleFfKeyedFast},
    {&kFfTrainEntry, &kFfTrainAt115200Entry, EntryStyle::kFfTrainAt115200},
    {&kFfTrainEntry, nullptr, EntryStyle::kFfTrainAt9600},
    {&kBlockThenFfEntry, &kVariantBlockThenFfEntry, EntryStyle::kVariantBlockThenFf},
    {&kBlockThenFfEntry, nullptr, EntryStyle::kBlockThenFf},
    {&kRkBlockReopenEntry, nullptr, EntryStyle::kRkBlockReopen},
    {&kHexTextKind, nullptr, EntryStyle::kHexTextRequest},
    {&kPhraseReopenEntry, &kPhraseReopenFrom57600Entry, EntryStyle::kPhraseReopenFrom57600},
    {&kPhraseReopenEntry, nullptr, EntryStyle::kPhraseReopenFrom19200},
    {&kPhraseAt115200Entry, nullptr, EntryStyle::kFastPhrase},
    {&kAnnounceBlockEntry, nullptr, EntryStyle::kAnnounceBlock},
    {&kRequestPromptEntry, &kRequest9Entry, EntryStyle::kRequest9At4800},
    {&kRequestPromptEntry, &kRequest7Entry, EntryStyle::kRequest7Reopen},
    {&kModemLineEntry, nullptr, EntryStyle::kModemLine},
    {&kCommandPromptEntry, nullptr, EntryStyle::kCommandPrompt},
    {&kSplitBlockPromptEntry, nullptr, EntryStyle::kSplitBlockPrompt},
    {&kBlockAt57600Entry, nullptr, EntryStyle::kBlockAt57600},
    {&kRestartBlockEntry, nullptr, EntryStyle::kRestartBlock},
};
// kEntryStyles counts kNone as well, so the table needs exactly one row fewer. Adding a style or a
// row without the other stops the build. The check counts rows only; it does not prove that each
// style appears once.
static_assert(std::size(kStyleRows) == kEntryStyles - 1, "one row for each style but kNone");

// Scans the table linearly on each call; this runs only while the record table is built. A code in
// no family, including any code past kHighestDeviceTypeCode, ends at kNone.
EntryStyle StyleOf(uint16_t code) {
  for (const StyleRow& row : kStyleRows) {
    // A null `part` makes the row match the whole family.
    if (row.family->has(code) && (row.part == nullptr || row.part->has(code))) return row.style;
  }
  return EntryStyle::kNone;
}

// A value by the first set that holds the code, or `otherwise`.
template <typename T>
struct Choice {
  // Pointer to the set tested for membership.
  const CodeSet* codes;
  T value;
};
// Rows are tried in the order written, so an earlier set wins when a code is in two. An empty
// list, or a code in no set, yields `otherwise`.
template <typename T>
T FirstOf(uint16_t code, std::initializer_list<Choice<T>> rows, T otherwise) {
  for (const Choice<T>& row : rows) {
    if (row.codes->has(code)) return row.value;
  }
  return otherwise;
}

// kStuffed is the kind of any code in none of these sets. kHexTextKind also appears as a family in
// the entry table, so its codes get both kHexText frames and the kHexTextRequest style.
FrameKind FrameKindOf(uint16_t code) {
  return FirstOf<FrameKind>(code,
                            {{&kWordSumKind, FrameKind::kWordSum},
                             {&kByteSumKind, FrameKind::kByteSum},
                             {&kSCrc16Kind, FrameKind::kSCrc16},
                             {&kCrc32Kind, FrameKind::kCrc32},
                             {&kPaddedWordSumKind, FrameKind::kPaddedWordSum},
                             {&kHexTextKind, FrameKind::kHexText},
                             {&kRkKind, FrameKind::kRk}},
                            FrameKind::kStuffed);
}

// The first row whose set holds the code gives the version string. The pointer is returned as
// stored in the row, and null means no lowest version, as Decide::lowest_version expects.
const char* LowestVersionOf(uint16_t code) {
  for (const LowestVersionRow& row : kLowestVersionTable) {
    if (row.codes.has(code)) return row.version;
  }
  return nullptr;
}

// The follow-up limit: the last set that holds the code wins.
uint32_t FollowUpLimitOf(uint16_t code) {
  // Matches the default of FollowUp::limit_ms, so a code in no limit set keeps 75 s.
  uint32_t limit = 75000;
  // Unlike FirstOf, every row is tested and a hit overwrites the limit, so the later row wins. A
  // code in both kFollowUpLimit15s and kFollowUpLimit50s ends with 50000. A code in
  // kFollowUpLimit120s and kFollowUpLimit90s ends with 90000, because the 90 s row comes last.
  for (const Choice<uint32_t>& row :
       {Choice<uint32_t>{&kFollowUpLimit15s, 15000}, Choice<uint32_t>{&kFollowUpLimit45s, 45000},
        Choice<uint32_t>{&kFollowUpLimit50s, 50000}, Choice<uint32_t>{&kFollowUpLimit120s, 120000},
        Choice<uint32_t>{&kFollowUpLimit90s, 90000}}) {
    if (row.codes->has(code)) limit = row.value;
  }
  return limit;
}

// Builds the whole record of one code by value. The fields are independent of each other, except
// where one reads a set that another field also reads.
DeviceRecord Build(uint16_t code) {
  DeviceRecord d;
  d.code = code;
  // These two and the other `code ==` tests below single out one type. A set test would not do
  // here, because each names a single code.
  d.bus_or_direct = code == kBusOrDirectCode;
  d.usb_or_serial = code == kUsbOrSerialModule;
  // kPanelFamilyB also sets link.slow_keep_alive and port_dialog.expanders_visible below. Moving a
  // code in or out of that set changes all three together.
  d.expander_panel = kPanelFamilyB.has(code);

  DeviceRecord::Link& l = d.link;
  l.frame_kind = FrameKindOf(code);
  l.word_sum_deframed = kWordSumDeframed.has(code);
  l.s_short_header = code == kSShortHeaderCode;
  l.rk_type_one = code == kRkTypeOneCode;
  l.hid = kHidSet.has(code);
  l.hid_report_stream = kHidReportStream.has(code);
  l.hid_e1_prefix = kHidStreamE1Prefix.has(code);
  // Any HID code is left unscrambled, whether or not it is in kNoScrambleSession. A code in no
  // list scrambles.
  l.scrambles = !kHidSet.has(code) && !kNoScrambleSession.has(code);
  l.session_phrase_pause = kSessionPhrasePauseCodes.has(code);
  l.nudged_after_silence = kIdentifyNudgeCodes.has(code);
  l.ack_waits_by_sub_mode = kAckSubModeCodes.has(code);
  l.ack_short_long_wait = kAckShortLongWaitCodes.has(code);
  l.slow_keep_alive = kPanelFamilyB.has(code);
  l.entry_paused = kEntryPausedCodes.has(code);
  // Left at 0 for every other code, which the field reads as no aliasing.
  if (code == kAliasedReportedType) l.reported_type_taken_as = kAliasTakenType;

  DeviceRecord::Options& o = d.options;
  o.skipped = kOptionsSkipped.has(code);
  o.not_six_byte = kNotSixByteOptions.has(code);
  o.not_acknowledged = kNotAcknowledgedOptions.has(code);
  o.unanswering = code == kUnansweringOptionsCode;

  DeviceRecord::Entry& e = d.entry;
  e.style = StyleOf(code);
  e.random_phrase = kRandomPhraseEntry.has(code);
  e.without_sequence_on_bus = kBusModulesWithoutEntry.has(code);
  // Reads kRestartBlockEntry, the same set whose entry row gives kRestartBlock.
  e.replugs_as_new_port = kRestartBlockEntry.has(code);
  e.replug_by_hand = code == kReplugByHandCode;
  // kWithoutReadyBanner is tested first, so a code in both banner sets is never awaited.
  e.banner = kWithoutReadyBanner.has(code)            ? BannerAwaited::kNever
             : kWithoutReadyBannerOnReentry.has(code) ? BannerAwaited::kFirstEntryOnly
                                                      : BannerAwaited::kAlways;
  e.banner_announced = kAnnouncingReadyBanner.has(code);
  e.banner_dashed = kDashedReadyBanner.has(code);
  e.card_address_in_status = kCardAddressInReadyStatus.has(code);
  // The first matching set wins. A code in kPowerCycleFirst and a service-function set is told to
  // power-cycle.
  e.first_instruction = FirstOf<FirstInstruction>(
      code,
      {{&kPowerCycleFirst, FirstInstruction::kPowerCycle},
       {&kServiceFunctions11To15, FirstInstruction::kServiceFunctions11To15},
       {&kServiceFunction244, FirstInstruction::kServiceFunction244},
       {&kServiceFunction09, FirstInstruction::kServiceFunction09}},
      FirstInstruction::kNone);
  e.line_checking = kLineCheckingCodes.has(code);
  // The default is kWaitingForIspMode, not ReentryPrompt::kNone. Only codes in
  // kReentryWithoutPrompt get no prompt.
  e.reentry_prompt =
      FirstOf<ReentryPrompt>(code,
                             {{&kReentryStartingPrompt, ReentryPrompt::kStartingIspMode},
                              {&kReentryWithoutPrompt, ReentryPrompt::kNone},
                              {&kReentryPowerCyclePrompt, ReentryPrompt::kPowerCycle}},
                             ReentryPrompt::kWaitingForIspMode);
  // kDirectBlockKeyedEntry is tested last. A code in it and in, say, kRaiseTo115200 is raised to
  // 115200, not 19200. A result of 0 means the line stays at its entry speed.
  e.speed_raise_baud = FirstOf<uint32_t>(code,
                                         {{&kRaiseTo6400, 6400},
                                          {&kRaiseTo19200, 19200},
                                          {&kRaiseTo38400, 38400},
                                          {&kRaiseTo115200, 115200},
                                          {&kDirectBlockKeyedEntry, 19200}},
                                         0);
  e.full_auto_reentry = kFullAutoReentryCodes.has(code);

  DeviceRecord::Restart& r = d.restart;
  r.only = kRestartOnly.has(code);
  r.programs_itself = kSelfProgramming.has(code);
  r.none_in_follow_up = kNoRestartInFollowUp.has(code);
  r.port_kept = kPortKeptAfterRestart.has(code);
  r.quiet_after = kQuietAfterRestart.has(code);
  r.second_hid_restart = kHidSecondRestart.has(code);
  r.usb_kept = kUsbKeptAfterRestart.has(code);
  r.by_own_command = code == kRestartByCommandCode;
  r.window_stays_usable = kWindowStaysUsable.has(code);

  DeviceRecord::Memory& m = d.memory;
  m.writes_to_memory = kMemoryWriteSet.has(code);
  m.own_unlock_pair = code == kOwnUnlockPairCode;
  m.first_unlock_pair = kFirstPairCodes.has(code);
  m.first_pair_skipped = kFirstPairSkipped.has(code);
  m.flash_mode = kFlashModeCodes.has(code);
  m.erase_skipped = kEraseSkipped.has(code);
  m.every_page_written = kEveryPageWritten.has(code);
  m.unverified = kUnverified.has(code);
  // kSlowest is tested before kSlow, so a code in both waits longest.
  m.blank_check_wait = FirstOf<BlankCheckWait>(
      code,
      {{&kBlankCheckSlowest, BlankCheckWait::kSlowest}, {&kBlankCheckSlow, BlankCheckWait::kSlow}},
      BlankCheckWait::kNormal);
  m.closing_two_skipped = kClosingTwoSkipped.has(code);
  m.checks_from_page_24 = kChecksFromPage24.has(code);
  m.page_127_matches = kPage127AlwaysMatches.has(code);
  m.three_header_pages = code == kThreeHeaderPagesCode;
  m.multi_module_panel = kMultiModulePanels.has(code);

  DeviceRecord::FollowUp& f = d.follow_up;
  f.no_wait = kNoFollowUpWait.has(code);
  // A result of 0 leaves the port at the speed it already has.
  f.baud = FirstOf<uint32_t>(code,
                             {{&kFollowUpAt115200, 115200},
                              {&kFollowUpAt4800, 4800},
                              {&kFollowUpAt19200, 19200},
                              {&kFollowUpAt57600, 57600}},
                             0);
  f.limit_ms = FollowUpLimitOf(code);
  // Codes in none of these sets are seen done when their serial port opens again.
  f.signal = FirstOf<FollowUpSignal>(code,
                                     {{&kFollowUpRunText, FollowUpSignal::kRunText},
                                      {&kFollowUpPrompt, FollowUpSignal::kPrompt},
                                      {&kFollowUpHidText, FollowUpSignal::kHidText},
                                      {&kFollowUpHidReturn, FollowUpSignal::kHidReturn},
                                      {&kFollowUpReadyNoReentry, FollowUpSignal::kReadyReentryOff},
                                      {&kFollowUpReadyReentry, FollowUpSignal::kReadyReentryOn},
                                      {&kFollowUpHidStatus, FollowUpSignal::kHidStatus}},
                                     FollowUpSignal::kPortPresence);
  f.reopen_if_unchanged = kFollowUpReopenIfUnchanged.has(code);
  // kFollowUpToEntryChecks wins over the restart-only rule. A restart-only code that is not in
  // kFollowUpRestartOnlyReentering moves on to the next device, and every other code keeps the
  // default kReenter.
  if (kFollowUpToEntryChecks.has(code)) {
    f.then = FollowUpThen::kChecksAfterEntry;
  } else if (kRestartOnly.has(code) && !kFollowUpRestartOnlyReentering.has(code)) {
    f.then = FollowUpThen::kNextDevice;
  }

  DeviceRecord::Usb& u = d.usb;
  u.family = kUsbFamily.has(code);
  u.panel_product = kHidPanelProducts.has(code);
  u.companion_product = kHidCompanionProducts.has(code);
  u.companion_host = kHidCompanionHosts.has(code);
  u.empty_command_first = kHidEmptyCommandFirst.has(code);
  u.self_down_wait = kUsbSelfDownWait.has(code);
  // Codes outside kUsbSelfProgrammingWait keep 0, meaning no such wait.
  if (kUsbSelfProgrammingWait.has(code)) {
    u.self_programming_limit_ms =
        kUsbWait45s.has(code) ? kSelfProgrammingLimit45sMs : kSelfProgrammingLimitMs;
  }

  DeviceRecord::Service& s = d.service;
  s.defaults_group = kDefaultsGroup.has(code);
  s.serial_number_group = kSerialNumberGroup.has(code);
  s.keypad_region = kKeypadRegionCodes.has(code);
  s.card_address = kCardAddressCodes.has(code);

  DeviceRecord::PortDialog& p = d.port_dialog;
  p.slow_mode = kSlowModeTypes.has(code);
  p.no_restart_box = kNoRestartTypes.has(code);
  p.direct_visible = kRkKind.has(code);
  p.expanders_visible = kPanelFamilyB.has(code);
  p.scan_choice = kScanChoiceUsbTypes.has(code);

  DeviceRecord::Decide& c = d.decide;
  // Shares the table's string; nullptr when no row holds the code.
  c.lowest_version = LowestVersionOf(code);
  c.bus_expander = kBusExpanders.has(code);
  c.word_sum_bus_module = kBusWordSumTypes.has(code);
  c.expander_family = kExpanderFamilyMembers.has(code);
  c.quiet_second_pass = kQuietSecondPass.has(code);
  c.companion = kCompanionCodes.has(code);
  c.identity_copied = code == kIdentityCopyCode;
  c.settings_lost_from_1_00 = code == kSettingsLossCode;
  c.major_digit_kept = kMajorDigitKept.has(code);
  c.long_form_only = code == kLongFormOnlyCode;
  // Left at 0 for every other code, meaning the bootloader reports the code itself.
  if (code == kSiblingReportingCode) c.sibling_reported = kSiblingReportedType;

  DeviceRecord::Bus& b = d.bus;
  b.group = kGroupBusFamilies.has(code);
  b.range_search = kRangeSearchFamilies.has(code);
  b.slow_restart = kSlowRestartModules.has(code);
  b.bootloader_waiting = code == kBootloaderWaitingFamily;
  b.single_isp_module = code == kSingleIspModuleFamily;
  return d;
}

// by_code has one slot for each code from 0 to kHighestDeviceTypeCode inclusive, hence the + 1.
// `past` serves every code above that.
struct Records {
  std::array<DeviceRecord, kHighestDeviceTypeCode + 1> by_code;
  DeviceRecord past;
};

// Codes past the table -- the stand-in codes such as kBusOrDirectStandIn, and any code a
// bootloader may report that no list names -- are in no list (kHighestDeviceTypeCode is the
// highest code the lists hold), so they all share one record: the one built, like the others,
// for the first code past the table. Built rather than default-constructed, it carries what
// follows from being in no list (such a device scrambles its link, waits 75 s after its restart);
// that is what the stand-in of the bus-or-direct code needs, whose frames are those of a code of
// no kind. Its `code` is that first code, not the one asked for: a phase that needs the code
// itself reads it from the link state.
Records BuildRecords() {
  Records records;
  // The counter is an int, so `code <= kHighestDeviceTypeCode` can turn false even at the top of
  // the uint16_t range, where a uint16_t counter would wrap.
  for (int code = 0; code <= kHighestDeviceTypeCode; ++code) {
    records.by_code[std::size_t(code)] = Build(uint16_t(code));
  }
  records.past = Build(kHighestDeviceTypeCode + 1);
  return records;
}

}  // namespace

const DeviceRecord& DeviceRecordFor(uint16_t code) {
  // The language runs BuildRecords once for this local static, even when the first calls are
  // concurrent. Later calls only read it.
  static const Records records = BuildRecords();
  // The reference stays valid for the rest of the program. For any code above the table, the
  // record's `code` field holds kHighestDeviceTypeCode + 1, not the code asked for.
  return code <= kHighestDeviceTypeCode ? records.by_code[code] : records.past;
}

}  // namespace isp
