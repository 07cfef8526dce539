// One programming attempt against the whole simulated serial bootloader on the virtual clock:
// the device's memory must end up holding the image, every phase must say what it does on its
// status line, and a failure or a Stop must end the attempt the way the procedure expects.
#include "procedure/memory_programming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "link/identification.h"
#include "firmware/memory_profile_table.h"
#include "procedure/testing/memory_rig.h"
#include "sim/page_check.h"

namespace isp {
namespace {

using sim::BootloaderSetup;
using sim::SerialBootloader;
using sim::testing::Bytes;
using sim::testing::DeviceSetup;
using sim::testing::ImageOfProfile;
using sim::testing::kDevice;
using sim::testing::MemoryRig;
using sim::testing::SamePages;

// Each case programs an image made with seed 21 into a device that starts out holding the image
// made with seed 22, so the memory comparison passes only if the attempt really replaced the old
// contents.
TEST(ProgramMemory, LeavesTheImageInTheDeviceForEveryKindOfMemory) {
  struct Case {
    const char* name;
    int profile;
    bool new_generation;
    int modules;
    // The unlock frames the device must have received, in order and compared whole; an empty list
    // means the profile sends none.
    std::vector<Bytes> unlocks;
    Bytes erase;  // one erase command as the device took it
    int erases;   // per module
    // The status phrases in the order the attempt must write them; a two-module device numbers its
    // erase and blank check lines as 1/2 and 2/2.
    std::vector<std::string> lines;
  };
  // Each pair is the two unlock frames one family of cases expects, taken as opaque bytes and only
  // compared with what the device recorded.
  const Bytes pair_a1{0x28, 0x45, 0x67, 0x01, 0x23}, pair_a2{0x54, 0xCD, 0xEF, 0x89, 0xAB};
  const Bytes pair_b1{0x57, 0xEB, 0xBF, 0x8A, 0x9D}, pair_b2{0x61, 0x04, 0x92, 0x63, 0x85};
  const Bytes pair_c1{0xCC, 0x23, 0x01, 0x67, 0x45}, pair_c2{0xCC, 0xAB, 0x89, 0xEF, 0xCD};
  const Bytes pair_d1{0x28, 0x60}, pair_d2{0x54, 0xD0};
  // The four phrases of a single-module attempt, shared by every case but the two-module one.
  const std::vector<std::string> one = {"Erasing", "Blank checking", "Programming", "Verifying"};
  const Case cases[] = {
      {"profile 16", 16, true, 1, {pair_a1, pair_a2}, {0x8B}, 1, one},
      {"profile 5, old generation", 5, false, 1, {pair_b1, pair_b2}, {'k'}, 1, one},
      {"profile 3 unlocks with C", 3, true, 1, {pair_c1, pair_c2}, {0x8B}, 1, one},
      {"profile 10 names its memory", 10, true, 1, {}, {0x8B, 0x12}, 1, one},
      {"profile 13, two modules",
       13,
       true,
       2,
       {},
       {0x8B},
       1,
       {"Erasing 1/2", "Erasing 2/2", "Blank checking 1/2", "Blank checking 2/2", "Programming",
        "Verifying"}},
      {"profile 8, three bytes low first", 8, false, 1, {pair_a1, pair_a2}, {'k'}, 1, one},
      {"profile 22, computed checks", 22, true, 1, {}, {0x8B}, 1, one},
      {"profile 24 from page 20", 24, true, 1, {}, {0x8B}, 1, one},
      {"profile 27, split addresses", 27, false, 1, {}, {'k'}, 1, one},
      {"profile 31 unlocks with D", 31, true, 1, {pair_d1, pair_d2}, {0x8B}, 1, one},
      {"profile 32, two bytes with offset", 32, true, 1, {}, {0x8B}, 1, one},
      {"legacy 32 KiB image, erased twice", kNoProfile, false, 1, {}, {'k'}, 2, one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seed 21 for the package image and seed 22 for the device's old contents keep the two
    // different, so a verify of untouched memory would fail.
    const Bytes image = ImageOfProfile(c.profile, 21);
    MemoryRig rig(DeviceSetup(kDevice, c.profile, c.new_generation, ImageOfProfile(c.profile, 22),
                              c.modules));
    rig.PutImage(image, kDevice);
    // The procedure's module count is set to the same number the simulated device was built with,
    // so both sides agree on how many modules take part.
    rig.proc.ModuleCount = c.modules;
    rig.StopAfter(30 * 60 * 1000);  // a guard only
    const MemoryJob job = rig.Job(c.new_generation);

    EXPECT_EQ(ProgramMemory(rig.pctx, job), AttemptResult::kSucceeded);

    const ProfilePages pages = PagesOfProfile(c.profile).value();
    // The comparison runs from the profile's first page up to its last verified page, so pages
    // outside that range are not judged here.
    EXPECT_TRUE(SamePages(rig.device.flash(), image, pages.first_page, pages.last_verify));
    EXPECT_EQ(rig.device.unlocks(), c.unlocks);
    for (int module = 0; module < c.modules; ++module) {
      // The device records each erase command without its command byte, so the expected entry is
      // c.erase minus its first byte, repeated c.erases times; for profile 10, {0x8B, 0x12} is
      // recorded as {0x12}, and for most cases an empty byte list.
      EXPECT_EQ(rig.device.erases(module),
                std::vector<Bytes>(c.erases, Bytes(c.erase.begin() + 1, c.erase.end())));
      EXPECT_EQ(rig.device.blank_checks(module), 1);
    }
    if (c.modules == 1) {  // a relayed command is carried inside a frame of the first module
      // Frames are counted by their first byte, so exactly c.erases erase frames must have gone
      // out, two in the legacy case.
      EXPECT_EQ(rig.FramesStartingWith(c.erase[0]).size(), size_t(c.erases));
      // The write command byte depends on the generation; each write frame on the line must match
      // exactly one write the device recorded.
      const uint8_t write = c.new_generation ? 0x83 : '#';
      EXPECT_EQ(rig.FramesStartingWith(write).size(), rig.device.writes().size());
    }
    EXPECT_EQ(rig.device.refused(), 0);
    EXPECT_EQ(rig.Phrases(), c.lines);
    // Line numbers start at 1 and the loop stops before the last line, so the final "Verifying" is
    // not checked; its "ok" is written by CloseMemory, as the CloseMemory tests show.
    for (int line = 1; line < int(c.lines.size()); ++line) EXPECT_EQ(rig.Mark(line), "ok");
    // Among these cases only profile 3, the one unlocked with the C pair, leaves FlashUnlocked
    // set.
    EXPECT_EQ(rig.run.FlashUnlocked, c.profile == 3);
    // A successful attempt must leave the abort flag clear.
    EXPECT_FALSE(rig.state.AbortFlag);
  }
}

// The 'S' frames carry '+' as a body of its own and every answer with data (blank-check marks,
// page checks) behind their data header: a bus module of that kind is erased, blank-checked,
// written and verified like any other.
TEST(ProgramMemory, BusModuleOfTheSKindAnswersThroughItsDataHeader) {
  constexpr uint16_t kSModule = 217;
  constexpr int kProfile = 1;
  const Bytes image = ImageOfProfile(kProfile, 21);
  MemoryRig rig(DeviceSetup(kSModule, kProfile, true, ImageOfProfile(kProfile, 22)));
  rig.PutImage(image, kSModule);
  rig.StopAfter(30 * 60 * 1000);  // a guard only
  EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
  const ProfilePages pages = PagesOfProfile(kProfile).value();
  EXPECT_TRUE(SamePages(rig.device.flash(), image, pages.first_page, pages.last_verify));
  // The blank-check result still counts as exactly one check even though it arrives behind the
  // data header.
  EXPECT_EQ(rig.device.blank_checks(0), 1);
  EXPECT_EQ(rig.device.refused(), 0);
}

// The loop runs the same attempt twice: once with instant bytes and once with line timing, which
// charges virtual time for each byte at the line rate.
TEST(ProgramMemory, FullAttemptOnACleanLineCostsThisMuchTraffic) {
  // Not a limit: the numbers of one profile-16 attempt, printed for the record.
  for (bool timed : {false, true}) {
    const Bytes image = ImageOfProfile(16, 21);
    MemoryRig rig(DeviceSetup(kDevice, 16, true, ImageOfProfile(16, 22)));
    rig.pipe.set_line_timing(timed);
    rig.PutImage(image, kDevice);
    // The clock is read before the attempt so the printed figure is the attempt's own virtual
    // time, not the rig's setup time.
    const uint32_t start = rig.clock.NowMs();
    // ASSERT ends the test if the attempt fails, so no traffic figures are printed for a failed
    // run.
    ASSERT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
    const size_t sent = rig.pipe.log().Bytes(sim::Direction::kToolToDevice).size();
    const size_t received = rig.pipe.log().Bytes(sim::Direction::kDeviceToTool).size();
    EXPECT_GT(sent, size_t(7968) * kPageSize);  // every page went out whole
    std::printf("profile 16 attempt%s: %zu bytes sent, %zu received, %u ms virtual\n",
                timed ? " at 115200 baud" : "", sent, received, rig.clock.NowMs() - start);
  }
}

TEST(ProgramMemory, WritesOnlyThePagesOfItsRange) {
  struct Case {
    const char* name;
    uint16_t type;
    int profile;
    // The range is half-open: first is written, end is not.
    int first, end;  // the pages written
  };
  const Case cases[] = {
      {"profile 24 writes pages 20 to 255", kDevice, 24, 20, 256},
      {"profile 1 writes 193 pages", kDevice, 1, 0, 193},
      {"code 230 starts at page 24", 230, 24, 24, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = ImageOfProfile(c.profile, 31);
    // The device starts fully erased, so any write below the first page would leave a byte other
    // than 0xFF there.
    MemoryRig rig(DeviceSetup(c.type, c.profile, true, Bytes(image.size(), 0xFF)));
    rig.PutImage(image, c.type);
    rig.StopAfter(30 * 60 * 1000);
    // The result is not checked; only which pages were written, and in what order, matters here.
    ProgramMemory(rig.pctx, rig.Job(true));
    std::vector<int> pages;
    for (const auto& w : rig.device.writes()) pages.push_back(w.page);
    // iota fills first, first+1, ..., end-1; for profile 1 that is pages 0 to 192, 193 writes in
    // rising order.
    std::vector<int> expected(size_t(c.end - c.first));
    std::iota(expected.begin(), expected.end(), c.first);
    EXPECT_EQ(pages, expected);
    // Every byte below the first written page must still be 0xFF; for a range starting at page 0
    // the span is empty and the check holds trivially.
    EXPECT_TRUE(std::all_of(rig.device.flash().begin(),
                            rig.device.flash().begin() + c.first * kPageSize,
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(ProgramMemory, SkipsBlankPagesOnlyWhereTheMemoryAllowsIt) {
  struct Case {
    const char* name;
    uint16_t type;
    int profile;
    bool blank_page_sent;
  };
  const Case cases[] = {
      {"profile 1 skips it", kDevice, 1, false},
      {"profile 22 sends it", kDevice, 22, true},
      {"a device that takes every page", 102, 1, true},
  };
  constexpr int kBlankPage = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = ImageOfProfile(c.profile, 41);
    // Page 5 of the new image is made entirely 0xFF, which is the page a profile may skip.
    std::fill_n(image.begin() + kBlankPage * kPageSize, kPageSize, 0xFF);
    const ProfilePages pages = PagesOfProfile(c.profile).value();
    // When the profile takes its page checks from a table inside the image, that entry must
    // describe the new blank content, or verification of page 5 would fail.
    if (pages.check == PageCheckSource::kTable) {
      // The check table names the blank page's check.
      const uint32_t check = sim::PageCheck(
          std::span<const uint8_t, kPageSize>(image.data() + kBlankPage * kPageSize, kPageSize));
      // The check is stored low byte first at table_base + 4 × page; a check of 0x11223344 becomes
      // the bytes 44 33 22 11.
      for (int i = 0; i < 4; ++i)
        image[pages.table_base + 4 * kBlankPage + i] = uint8_t(check >> 8 * i);
    }
    MemoryRig rig(DeviceSetup(c.type, c.profile, true, ImageOfProfile(c.profile, 42)));
    rig.PutImage(image, c.type);
    rig.StopAfter(30 * 60 * 1000);
    EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
    const auto& writes = rig.device.writes();
    const bool sent = std::any_of(writes.begin(), writes.end(),
                                  [](const auto& w) { return w.page == kBlankPage; });
    EXPECT_EQ(sent, c.blank_page_sent);
    // The write count is the profile's full page count, minus one when the blank page was skipped.
    EXPECT_EQ(int(writes.size()), MemoryProfileRowOf(c.profile)->pages - (sent ? 0 : 1));
    // Where page 5 was skipped, only the erase can have left it blank, since the device started
    // with the seed-42 image.
    EXPECT_TRUE(SamePages(rig.device.flash(), image, 0, pages.last_verify));
  }
}

// Profile 13's first module takes pages 0 to 1984; the second takes the pages from 1985 on,
// from its own address 0, through relay 1. The comparison leaves out each module's last page, so
// its checks from 1984 on are of the second module's pages, image pages 1985 on.
TEST(ProgramMemory, WritesProfileThirteensPagesFrom1985ToTheSecondModuleFromItsPageZero) {
  const Bytes image = ImageOfProfile(13, 51);
  MemoryRig rig(DeviceSetup(kDevice, 13, true, ImageOfProfile(13, 52), /*modules=*/2));
  rig.PutImage(image, kDevice);
  rig.proc.ModuleCount = 2;
  rig.StopAfter(30 * 60 * 1000);
  ASSERT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
  // Module is 0 or 1, so summing it counts the writes that went to the second module.
  int upper = 0;
  bool last_of_first = false;
  for (const auto& w : rig.device.writes()) {
    EXPECT_EQ(w.module, w.page >= 1985 ? 1 : 0) << "page " << w.page;
    upper += w.module;
    last_of_first = last_of_first || (w.page == 1984 && w.module == 0);
  }
  EXPECT_TRUE(last_of_first) << "the first module's page 1984 was not written";
  // 10050 − 1985 = 8065 writes must reach the second module: image pages 1985 to 10049.
  EXPECT_EQ(upper, 10050 - 1985);
  // The device's own count for module 1 must agree with the writes seen, so no write to it was
  // lost or doubled.
  EXPECT_EQ(rig.device.pages_written(1), upper);
  EXPECT_EQ(rig.device.refused(), 0);
  EXPECT_TRUE(SamePages(rig.device.flash(), image, 0, 10050));
}

TEST(ProgramMemory, OldGenerationErasesWithKAndWritesWithHash) {
  const Bytes image = ImageOfProfile(2, 61);
  for (bool new_generation : {false, true}) {
    SCOPED_TRACE(new_generation ? "new" : "old");
    MemoryRig rig(DeviceSetup(kDevice, 2, new_generation, ImageOfProfile(2, 62)));
    rig.PutImage(image, kDevice);
    ASSERT_EQ(ProgramMemory(rig.pctx, rig.Job(new_generation)), AttemptResult::kSucceeded);
    const uint8_t erase = new_generation ? 0x8B : 'k';
    const uint8_t write = new_generation ? 0x83 : '#';
    // Exactly one erase frame goes out, and it is the bare command byte with nothing after it.
    EXPECT_EQ(rig.FramesStartingWith(erase), std::vector<Bytes>{{erase}});
    const std::vector<Bytes> writes = rig.FramesStartingWith(write);
    // Profile 2 takes 224 write frames in either generation.
    ASSERT_EQ(writes.size(), 224u);
    // A write frame is the command byte, three address bytes and one whole page.
    EXPECT_EQ(writes[3].size(), 1u + 3 + kPageSize);
    // The address is carried high byte first: 0x00 0x01 0x80 reads as 0x000180, that is 384.
    EXPECT_EQ(Bytes(writes[3].begin() + 1, writes[3].begin() + 4), (Bytes{0x00, 0x01, 0x80}));
    // Neither of the other generation's command bytes may appear, so the two command sets are
    // never mixed.
    EXPECT_TRUE(rig.FramesStartingWith(new_generation ? 'k' : 0x8B).empty());
    EXPECT_TRUE(rig.FramesStartingWith(new_generation ? '#' : 0x83).empty());
  }
}

TEST(ProgramMemory, DevicesThatEraseWhileWrittenGoStraightToWriting) {
  const Bytes image = ImageOfProfile(28, 81);
  // The device starts blank, and the profile-28 setup needs no erase before writing.
  MemoryRig rig(DeviceSetup(28, 28, true, Bytes(image.size(), 0xFF)));
  rig.PutImage(image, 28);
  EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
  // Such a device shows one phase line instead of the four of an erase-and-verify attempt.
  EXPECT_EQ(rig.Phrases(), std::vector<std::string>{"Writing to memory"});
  EXPECT_EQ(rig.Mark(1), "ok");
  // No erase and no blank check are sent, and writing begins at page 24.
  EXPECT_TRUE(rig.device.erases().empty());
  EXPECT_EQ(rig.device.blank_checks(), 0);
  EXPECT_EQ(rig.device.writes().front().page, 24);
  EXPECT_TRUE(SamePages(rig.device.flash(), image, 24, 256));
}

// A device that is not erased clears only the pages it is sent: a page that the new firmware
// leaves blank must be sent too, or the old firmware's bytes stay in it. Nothing verifies these
// devices, so only the memory itself shows it.
TEST(ProgramMemory, DevicesNotErasedAreSentTheBlankPagesToo) {
  constexpr int kProfile = 1;  // a profile whose blank pages others may skip
  constexpr int kBlankPage = 40;
  Bytes image = ImageOfProfile(kProfile, 85);
  std::fill_n(image.begin() + kBlankPage * kPageSize, kPageSize, 0xFF);
  // end is the profile's page count, so pages 24 up to end − 1 must all be sent.
  const int end = MemoryProfileRowOf(kProfile)->pages;
  for (uint16_t type : {uint16_t(28), uint16_t(38), uint16_t(176)}) {
    SCOPED_TRACE("code " + std::to_string(type));
    BootloaderSetup setup = DeviceSetup(type, kProfile, true, ImageOfProfile(kProfile, 86));
    // These two flags make the device clear only the pages it is written, which is what makes
    // sending the blank page necessary.
    setup.erases_as_written = true;
    setup.first_write_erases_rest = false;
    MemoryRig rig(std::move(setup));
    rig.PutImage(image, type);
    ASSERT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
    EXPECT_TRUE(rig.device.erases().empty());
    // end − 24 writes means every page from 24 on was sent, blank page 40 included.
    EXPECT_EQ(int(rig.device.writes().size()), end - 24);
    const Bytes& flash = rig.device.flash();
    // Page 40 must read all 0xFF; the device started with the seed-86 image, so only a write of
    // that page can have cleared it.
    EXPECT_EQ(Bytes(flash.begin() + kBlankPage * kPageSize,
                    flash.begin() + (kBlankPage + 1) * kPageSize),
              Bytes(kPageSize, 0xFF));
    EXPECT_TRUE(SamePages(flash, image, 24, end));
  }
}

TEST(ProgramMemory, BlankCheckWithoutAPassFailsTheAttemptAfterTheLineSettles) {
  struct Case {
    const char* name;
    // The number of progress dots the device sends before its verdict, or before going silent.
    int dots;
    int verdict;
  };
  const Case cases[] = {
      {"answered '-'", 3, '-'},
      {"never answered", 0, BootloaderSetup::kNoVerdict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = ImageOfProfile(5, 91);
    BootloaderSetup setup = DeviceSetup(kDevice, 5, true, ImageOfProfile(5, 92));
    setup.blank_dots = c.dots;
    setup.blank_verdict = c.verdict;
    MemoryRig rig(std::move(setup));
    rig.PutImage(image, kDevice);
    // The attempt fails before any page is written.
    EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kFailed);
    EXPECT_TRUE(rig.device.writes().empty());
    EXPECT_EQ(rig.Phrases(), (std::vector<std::string>{"Erasing", "Blank checking"}));
    EXPECT_TRUE(rig.Mark(2).ends_with('%'));  // its progress, no mark of its own
    // The time of the last byte on the line, in either direction.
    const uint32_t last_answer = rig.pipe.log().entries().back().time_ms;
    // At least 790 ms must pass after that byte before the attempt returns, so the line is quiet
    // before whatever follows.
    EXPECT_GE(rig.clock.NowMs() - last_answer, 790u);
    EXPECT_FALSE(rig.state.AbortFlag);
    // The failed attempt must also leave the operation timer at zero and the abort flag clear.
    EXPECT_EQ(rig.state.OpTimer, 0u);
  }
}

TEST(ProgramMemory, VerificationMismatchIsAnErrorInRed) {
  const Bytes image = ImageOfProfile(5, 101);
  MemoryRig rig(DeviceSetup(kDevice, 5, true, ImageOfProfile(5, 102)));
  rig.PutImage(image, kDevice);
  // The device's memory answers are made wrong, so verification is the phase that fails.
  rig.device.memory().SetWrongAnswers(77);
  EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kFailed);
  // The failing line is the current one: its phrase is "Verifying", and its mark is ERROR shown
  // with the error attribute.
  const int last = rig.status.CurrentLine();
  EXPECT_EQ(rig.Phrases().back(), "Verifying");
  EXPECT_EQ(rig.Mark(last), "ERROR");
  EXPECT_EQ(rig.MarkAttribute(last), attr::kError);
  EXPECT_FALSE(rig.state.AbortFlag);
}

TEST(ProgramMemory, StopEndsTheAttemptAtOnceInEveryPhase) {
  struct Case {
    const char* name;
    // Decides from the device's recorded state when the rig raises Stop; the rig notes the virtual
    // time it did so in stopped_at.
    std::function<bool(const SerialBootloader&)> when;
    const char* last_line;
  };
  const Case cases[] = {
      {"erasing", [](const SerialBootloader& d) { return !d.erases().empty(); }, "Erasing"},
      {"blank checking", [](const SerialBootloader& d) { return d.blank_checks() > 0; },
       "Blank checking"},
      {"writing", [](const SerialBootloader& d) { return d.pages_written() >= 10; }, "Programming"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = ImageOfProfile(16, 111);
    MemoryRig rig(DeviceSetup(kDevice, 16, true, ImageOfProfile(16, 112)));
    rig.PutImage(image, kDevice);
    rig.stop_when = [&rig, &c] { return c.when(rig.device); };
    EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kAborted);
    // A zero stopped_at would mean the stop condition never fired, which would make the later
    // checks meaningless.
    ASSERT_NE(rig.stopped_at, 0u);
    // The attempt must return within 20 ms of virtual time after Stop.
    EXPECT_LE(rig.clock.NowMs() - rig.stopped_at, 20u);
    EXPECT_EQ(rig.Phrases().back(), c.last_line);
    // No data byte may go to the device later than the moment of Stop, in any phase.
    for (const sim::TrafficEntry& e : rig.pipe.log().entries()) {
      if (e.direction == sim::Direction::kToolToDevice && e.event == sim::TrafficEvent::kData) {
        EXPECT_LE(e.time_ms, rig.stopped_at) << "sent after Stop";
      }
    }
  }
}

TEST(ProgramMemory, UnlocksTheFlashWithThePairOfItsChip) {
  struct Case {
    uint16_t type;
    int profile;
    std::vector<Bytes> unlocks;
  };
  const Bytes a1{0x28, 0x45, 0x67, 0x01, 0x23}, a2{0x54, 0xCD, 0xEF, 0x89, 0xAB};
  const Bytes b1{0x57, 0xEB, 0xBF, 0x8A, 0x9D}, b2{0x61, 0x04, 0x92, 0x63, 0x85};
  const Bytes c1{0xCC, 0x23, 0x01, 0x67, 0x45}, c2{0xCC, 0xAB, 0x89, 0xEF, 0xCD};
  const Bytes d1{0x28, 0x60}, d2{0x54, 0xD0};
  const Bytes e1{0x39, 0x0E, 0x4B, 0xDC, 0xED}, e2{0x21, 0x90, 0x52, 0x74, 0x87};
  // The same profile can take a different pair, or none, depending on the device code: profile 2
  // is unlocked on kDevice but not on 26, and 262 uses the E pair for profiles 6 and 16.
  const Case cases[] = {
      {kDevice, 2, {a1, a2}}, {26, 2, {}},
      {26, 5, {b1, b2}},      {201, 6, {a1, a2}},
      {262, 6, {e1, e2}},     {262, 16, {e1, e2}},
      {160, 16, {}},          {kDevice, 31, {d1, d2}},
      {kDevice, 6, {}},       {kDevice, 11, {c1, c2}},
      {kDevice, 9, {a1, a2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.type) + ", profile " + std::to_string(c.profile));
    const Bytes image = ImageOfProfile(c.profile, 141);
    MemoryRig rig(DeviceSetup(c.type, c.profile, true, ImageOfProfile(c.profile, 142)));
    rig.PutImage(image, c.type);
    // Stopping at the first erase ends each case early, since the unlocks under test are all sent
    // before it.
    rig.stop_when = [&rig] { return !rig.device.erases().empty(); };
    EXPECT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kAborted);
    EXPECT_EQ(rig.device.unlocks(), c.unlocks);
    // Among these cases only profile 11, the one with the C pair, leaves FlashUnlocked set.
    EXPECT_EQ(rig.run.FlashUnlocked, c.profile == 11);
  }
}

TEST(ProgramMemory, FlashModeDevicesSwitchAroundTheEraseAndTheWrite) {
  const Bytes on{0x1D, 0x12}, off{0x1D, 0x00};
  for (uint16_t type : {uint16_t(49), uint16_t(92), kDevice}) {
    SCOPED_TRACE(type);
    const Bytes image = ImageOfProfile(1, 151);
    MemoryRig rig(DeviceSetup(type, 1, true, ImageOfProfile(1, 152)));
    rig.PutImage(image, type);
    ASSERT_EQ(ProgramMemory(rig.pctx, rig.Job(true)), AttemptResult::kSucceeded);
    if (type == kDevice) {
      EXPECT_TRUE(rig.device.closings().empty());
      continue;
    }
    // The two switching devices receive exactly one switch-on and one switch-off frame; kDevice
    // receives neither.
    EXPECT_EQ(rig.device.closings(), (std::vector<Bytes>{on, off}));
    const int on_at = rig.FrameIndex(on), off_at = rig.FrameIndex(off);
    // FrameIndex looks up a whole frame, here the one made of the bare erase byte.
    const int erase_at = rig.FrameIndex({0x8B});
    ASSERT_GE(on_at, 0);
    EXPECT_LT(on_at, erase_at);
    // Profile 1 writes 193 pages.
    EXPECT_EQ(rig.FramesStartingWith(0x83).size(), 193u);
    // The switch-off frame must come immediately after the last write frame.
    EXPECT_EQ(off_at, rig.FrameIndex(rig.FramesStartingWith(0x83).back()) + 1);
    // Each switch is given its time before the next command.
    EXPECT_GE(rig.frame_times[size_t(on_at) + 1] - rig.frame_times[size_t(on_at)], 175u);
    EXPECT_GE(rig.frame_times[size_t(off_at) + 1] - rig.frame_times[size_t(off_at)], 800u);
  }
}

TEST(CloseMemory, SendsTheClosingCommandOfTheProfile) {
  struct Case {
    uint16_t type;
    int profile;
    std::vector<Bytes> closings;
    std::vector<Bytes> keys;
  };
  const Bytes key_block{0xCC, 0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD};
  // Profiles 22 and 30 close with '2' on kDevice but codes 38 and 176 send no closing, while
  // profiles 18 and 20 send the key block as an unlock frame instead.
  const Case cases[] = {
      {kDevice, 22, {{'2'}}, {}},
      {kDevice, 30, {{'2'}}, {}},
      {38, 22, {}, {}},
      {176, 24, {}, {}},
      {kDevice, 25, {{'M', 'R', 0x74, 'G', 'Y'}}, {}},
      {kDevice, 18, {}, {key_block}},
      {kDevice, 20, {}, {key_block}},
      {kDevice, 16, {}, {}},
      {kDevice, 26, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.type) + ", profile " + std::to_string(c.profile));
    const Bytes image = ImageOfProfile(c.profile, 161);
    // The device already holds the image, so only the closing step is exercised.
    MemoryRig rig(DeviceSetup(c.type, c.profile, true, image));
    rig.PutImage(image, c.type);
    rig.status.ZQadd("Verifying");
    CloseMemory(rig.pctx, rig.Job(true));
    EXPECT_EQ(rig.device.closings(), c.closings);
    EXPECT_EQ(rig.device.unlocks(), c.keys);
    EXPECT_EQ(rig.Mark(1), "ok");
    // Closing marks the existing line and must not add one of its own.
    EXPECT_EQ(rig.status.CurrentLine(), 1);
    EXPECT_FALSE(rig.state.AbortFlag);
  }
}

TEST(CloseMemory, AnUnconfirmedClosingEndsTheRunWithoutOk) {
  const Bytes image = ImageOfProfile(22, 171);
  MemoryRig rig(DeviceSetup(kDevice, 22, true, image));
  rig.PutImage(image, kDevice);
  // The restart command is sent outside the procedure so the device stops answering before the
  // closing.
  const Bytes restart{0xF4};
  ASSERT_TRUE(IspCommandAck(rig.ctx, restart).confirmed);  // back in its application: silent
  rig.status.ZQadd("Verifying");
  CloseMemory(rig.pctx, rig.Job(true));  // "Error - try again ?" is answered No
  // The refused retry sets the abort flag; exactly one question was asked, and the "Verifying"
  // line keeps no "ok".
  EXPECT_TRUE(rig.state.AbortFlag);
  EXPECT_EQ(rig.op.EventsStartingWith("ask:").size(), 1u);
  EXPECT_EQ(rig.Phrases(), std::vector<std::string>{"Verifying"});
  EXPECT_NE(rig.Mark(1), "ok");
}

TEST(MemoryJobFor, TakesTheImageAndTheIdentificationFromTheProcedure) {
  struct Case {
    std::string version;
    int modules;
    uint16_t loaded;  // a further type of the package
    bool new_generation;
    bool panel_family;
  };
  const Case cases[] = {
      {"499", 1, 0, false, false},
      {"500", 2, 167, true, true},
      {"5A0", 1, 168, true, true},
      {"000", 2, 169, false, false},
  };
  // In these cases versions "499" and "000" must yield the old generation and "500" and "5A0" the
  // new one; the panel flag is expected where types 167 or 168 are loaded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const Bytes image = ImageOfProfile(24, 181);
    MemoryRig rig(DeviceSetup(kDevice, 24, true, image));
    rig.PutImage(image, kDevice);
    rig.proc.IspModuleVersion = c.version;
    rig.proc.ModuleCount = c.modules;
    // A loaded value of 0 means no further type is loaded for that case.
    if (c.loaded != 0) rig.set.LoadedTypes.set(c.loaded);
    // The device index passed in, 3, must come through unchanged in the job.
    const MemoryJob job = MemoryJobFor(rig.pctx, 3);
    EXPECT_EQ(job.new_generation, c.new_generation);
    EXPECT_EQ(job.module_count, c.modules);
    EXPECT_EQ(job.panel_family_b_loaded, c.panel_family);
    EXPECT_EQ(job.memory_profile, 24);
    EXPECT_EQ(job.block_kind, BlockKind::kSizeClass);
    EXPECT_EQ(job.device_index, 3);
    EXPECT_EQ(job.device_type, kDevice);
    EXPECT_EQ(job.image_size, image.size());
    // The job's image must be byte for byte the image put into the package for this device.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), job.image.begin()));
    EXPECT_EQ(job.suffix, "");
  }
}

}  // namespace
}  // namespace isp
