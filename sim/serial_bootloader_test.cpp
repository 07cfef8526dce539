// The whole simulated bootloader driven by the tool's own link code on the virtual clock: it is
// erased, blank-checked, written page by page and verified as a device would be, and refuses what
// a device of its generation would not take.
#include "sim/serial_bootloader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "link/compare.h"
#include "link/identification.h"
#include "sim/testing/engine_rig.h"
#include "tools/isp-pack/testing/images.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::BootloaderSetup;

constexpr uint16_t kPanel = 241;  // stuffed frames, never scrambles

using pack::testing::ImageOfProfile;

struct Fixture : sim::testing::EngineRig<sim::SerialBootloader> {
  explicit Fixture(BootloaderSetup setup) : EngineRig(setup.type, std::move(setup)) {
    port.RSinit(1, 'N');
  }

  bool Ack(const Bytes& command, bool long_wait = false, int relay = 0) {
    return IspCommandAck(ctx, command, long_wait, relay).confirmed;
  }

  // Sends the blank check and reads its answer the way the tool waits for it: '.' marks until
  // '+' or '-'. Returns the final byte (0 when none came) and counts the marks.
  uint8_t BlankCheck(const Bytes& command, int relay, int* marks) {
    link.LinkSendCommand(command, relay);
    *marks = 0;
    state.OpTimer = 3200;
    while (!state.AbortFlag) {
      uint8_t b;
      if (!link.LinkReadByte(&b)) {
        link.LinkIdle();
        continue;
      }
      if (b != '.') return b;
      ++*marks;
      state.OpTimer = 3200;
    }
    return 0;
  }

  // Writes pages [0, pages) of `image` with the write command of the device's generation, each
  // page at the address and through the relay the tool's page writes use.
  bool WritePages(const Bytes& image, int profile, int pages) {
    const uint8_t code = device.new_generation() ? 0x83 : '#';
    const PageAddressing addressing = WriteAddressingOfProfile(profile).value();
    for (int p = 0; p < pages; ++p) {
      const PageAddress at = EncodePageAddress(addressing, p);
      Bytes command{code};
      command.insert(command.end(), at.bytes, at.bytes + at.length);
      command.insert(command.end(), image.begin() + p * kPageSize,
                     image.begin() + (p + 1) * kPageSize);
      if (!Ack(command, false, at.relay)) return false;
    }
    return true;
  }

  bool Verify(const Bytes& image, int profile) {
    CompareInput in;
    in.image = image;
    in.image_size = image.size();
    in.memory_profile = profile;
    in.device_type = state.DeviceTypeCode;
    return Compare_uP(ctx, in, /*verify=*/true, /*report=*/false, 0);
  }
};

TEST(SerialBootloader, IsErasedBlankCheckedWrittenAndVerified) {
  struct Case {
    const char* name;
    int profile;
    std::string version;
    int modules;
    Bytes erase;
    int pages;  // written
  };
  const Case cases[] = {
      {"new generation", 16, "5.02", 1, {0x8B}, 7968},
      {"old generation", 5, "1.30", 1, {'k'}, 480},
      {"profile 10 names its memory", 10, "5.00", 1, {0x8B, 0x12}, 8599},
      // The first module takes pages 0 to 1984, the second the rest from its own page 0.
      {"two modules in one memory", 13, "5.10", 2, {0x8B}, 10050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = ImageOfProfile(c.profile, 11);
    Fixture f({.type = kPanel,
               .profile = c.profile,
               .identity = {.form = sim::IdentForm::kY, .version = c.version},
               .modules = c.modules,
               .flash = ImageOfProfile(c.profile, 12)});
    const int pages = c.pages;
    EXPECT_FALSE(f.Verify(image, c.profile));  // the old firmware differs
    for (int module = 0; module < c.modules; ++module) {
      ASSERT_TRUE(f.Ack(c.erase, /*long_wait=*/true, module));
      int marks = 0;
      Bytes blank = {0x95};
      if (c.profile == 10) blank.push_back(0x12);
      EXPECT_EQ(f.BlankCheck(blank, module, &marks), '+');
      EXPECT_EQ(marks, 4);
      EXPECT_EQ(f.device.blank_checks(module), 1);
    }
    ASSERT_TRUE(f.WritePages(image, c.profile, pages));
    EXPECT_TRUE(f.Verify(image, c.profile));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + pages * kPageSize,
                           f.device.flash().begin()));
    EXPECT_EQ(f.device.refused(), 0);
    if (c.modules == 2) {
      EXPECT_EQ(f.device.pages_written(1), 10050 - 1985);
    }
  }
}

TEST(SerialBootloader, RefusesWhatItsGenerationDoesNotTake) {
  struct Case {
    std::string version;
    Bytes command;
  };
  Bytes old_write{'#', 0x00, 0x00, 0x00};
  old_write.resize(4 + kPageSize, 0x00);
  Bytes new_write = old_write;
  new_write[0] = 0x83;
  const Case cases[] = {
      {"5.00", {'k'}}, {"4.99", {0x8B}}, {"5.00", old_write}, {"2.10", new_write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version + " " + std::to_string(c.command[0]));
    const Bytes flash = ImageOfProfile(16, 12);
    Fixture f({.type = kPanel, .profile = 16, .identity = {.version = c.version}, .flash = flash});
    f.op.yes_no_answers = {false};  // "Error - try again ?"
    EXPECT_FALSE(f.Ack(c.command, true));
    EXPECT_GE(f.device.refused(), 1);
    EXPECT_EQ(f.device.flash(), flash);
  }
}

TEST(SerialBootloader, UnerasedMemoryFailsBlankCheckAndCannotBeWrittenOver) {
  const Bytes image = ImageOfProfile(16, 11);
  Fixture f({.type = kPanel,
             .profile = 16,
             .identity = {.version = "5.00"},
             .flash = ImageOfProfile(16, 12)});
  int marks = 0;
  EXPECT_EQ(f.BlankCheck({0x95}, 0, &marks), '-');
  ASSERT_TRUE(f.WritePages(image, 16, 64));
  EXPECT_FALSE(f.Verify(image, 16));
}

TEST(SerialBootloader, SecondModuleAnswersOnlyOnTheRelay) {
  // A device with two memories of its own: the relay picks the memory.
  const Bytes image = ImageOfProfile(16, 11);
  Fixture f({.type = kPanel,
             .profile = 16,
             .identity = {.version = "5.00"},
             .modules = 2,
             .flash = ImageOfProfile(16, 12)});
  ASSERT_TRUE(f.Ack({0x8B}, true, 1));
  int marks = 0;
  EXPECT_EQ(f.BlankCheck({0x95}, 1, &marks), '+');
  EXPECT_EQ(f.BlankCheck({0x95}, 0, &marks), '-');
  EXPECT_EQ(f.device.erases(1).size(), 1u);
  EXPECT_TRUE(f.device.erases(0).empty());
}

TEST(SerialBootloader, RestartSendsItBackToItsApplication) {
  Fixture f({.type = kPanel,
             .profile = 16,
             .identity = {.form = sim::IdentForm::kY, .version = "5.00"},
             .flash = Bytes(1024, 0xFF)});
  Identification id;
  ASSERT_TRUE(IspIdentify(f.ctx, &id));
  EXPECT_EQ(id.type, kPanel);
  EXPECT_TRUE(f.Ack({0xF4}));
  EXPECT_TRUE(f.device.restarted());
  f.state.AbortFlag = false;
  f.StopAfter(60'000);  // a guard only
  EXPECT_FALSE(IspIdentify(f.ctx, &id));
}

TEST(SerialBootloader, NamesPagesByTheAddressFormOfItsMemory) {
  struct Case {
    const char* name;
    int profile;
    int block_kind;
    Bytes address;  // of page 3
    bool taken;
  };
  const Case cases[] = {
      {"legacy memory: two bytes, low first", 0, 0, {0x80, 0x01}, true},
      {"legacy memory refuses three bytes", 0, 0, {0x00, 0x01, 0x80}, false},
      {"block kind 1: three bytes, high first", 0, 1, {0x00, 0x01, 0x80}, true},
      {"block kind 2 whatever the profile", 16, 2, {0x00, 0x01, 0x80}, true},
      {"profile 22 with its offset", 22, 0, {0x00, 0x88, 0x80}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({.type = kPanel,
               .profile = c.profile,
               .identity = {.version = "5.00"},
               .flash = Bytes(64 * kPageSize, 0xFF),
               .block_kind = c.block_kind});
    f.op.yes_no_answers = {false};  // "Error - try again ?"
    Bytes command{0x83};
    command.insert(command.end(), c.address.begin(), c.address.end());
    command.resize(command.size() + kPageSize, 0x5A);
    EXPECT_EQ(f.Ack(command), c.taken);
    if (c.taken) {
      ASSERT_EQ(f.device.writes().size(), 1u);
      EXPECT_EQ(f.device.writes()[0].page, 3);
      EXPECT_EQ(f.device.flash()[3 * kPageSize], 0x5A);
    } else {
      EXPECT_TRUE(f.device.writes().empty());
    }
  }
}

TEST(SerialBootloader, BlankCheckVerdictCanBeAnotherByteOrNone) {
  struct Case {
    int dots;
    std::optional<int> verdict;
    uint8_t last;  // what the tool reads last; 0 for nothing
    int marks;
  };
  const Case cases[] = {
      {2, std::nullopt, '+', 2},
      {2, 'x', 'x', 2},
      {0, 'x', 'x', 0},
      {3, BootloaderSetup::kNoVerdict, 0, 3},
      {0, BootloaderSetup::kNoVerdict, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dots) + " " + std::to_string(c.verdict.value_or(0)));
    Fixture f({.type = kPanel,
               .profile = 16,
               .identity = {.version = "5.00"},
               .flash = Bytes(64 * kPageSize, 0xFF),
               .blank_dots = c.dots,
               .blank_verdict = c.verdict});
    int marks = 0;
    EXPECT_EQ(f.BlankCheck({0x95}, 0, &marks), c.last);
    EXPECT_EQ(marks, c.marks);
  }
}

TEST(SerialBootloader, SessionStartLeavesNothingOnTheLine) {
  // The phrase before each session start is no command, also when the hex-text or "RK" outer
  // frame carries it: an answer to it would be read as the answer to a later command.
  for (uint16_t code : {uint16_t{24}, uint16_t{95}, uint16_t{17}}) {
    SCOPED_TRACE(code);
    Fixture f({.type = code,
               .profile = 16,
               .identity = {.version = "5.00"},
               .flash = Bytes(64 * kPageSize, 0x00)});
    for (int session = 0; session < 2; ++session) {
      ASSERT_TRUE(ScrambleSessionStart(f.ctx));
      f.link.LinkWait(300, /*drain=*/false);
      uint8_t stray;
      EXPECT_FALSE(f.link.LinkReadByte(&stray)) << "a stray answer";
    }
    ASSERT_TRUE(f.Ack({0x8B}, true));
    int marks = 0;
    EXPECT_EQ(f.BlankCheck({0x95}, 0, &marks), '+');
    EXPECT_EQ(marks, 4);
    EXPECT_EQ(f.device.erases().size(), 1u);
  }
}

TEST(SerialBootloader, DeviceWithoutEraseTakesNewPagesOverOldContents) {
  const Bytes old_image = ImageOfProfile(16, 12), image = ImageOfProfile(16, 11);
  Fixture f({.type = kPanel,
             .profile = 16,
             .identity = {.version = "5.00"},
             .flash = old_image,
             .erases_as_written = true});
  constexpr int kFirst = 24, kEnd = 64;
  for (int p = kFirst; p < kEnd; ++p) {
    const PageRequest at = BuildPageRequest(16, p, true, kPanel);
    if (p == kFirst + 5) continue;  // a blank page of the image is not sent
    Bytes command{0x83};
    command.insert(command.end(), at.bytes + 1, at.bytes + at.length);
    command.insert(command.end(), image.begin() + p * kPageSize,
                   image.begin() + (p + 1) * kPageSize);
    ASSERT_TRUE(f.Ack(command));
  }
  const Bytes& flash = f.device.flash();
  auto page = [](const Bytes& b, int p) {
    return Bytes(b.begin() + p * kPageSize, b.begin() + (p + 1) * kPageSize);
  };
  EXPECT_EQ(page(flash, kFirst - 1), page(old_image, kFirst - 1)) << "below the first page";
  EXPECT_EQ(page(flash, kFirst), page(image, kFirst));
  EXPECT_EQ(page(flash, kEnd - 1), page(image, kEnd - 1));
  EXPECT_EQ(page(flash, kFirst + 5), Bytes(kPageSize, 0xFF)) << "a page not sent is erased";
  EXPECT_EQ(page(flash, kEnd), Bytes(kPageSize, 0xFF)) << "past the last page";
}

}  // namespace
}  // namespace isp
