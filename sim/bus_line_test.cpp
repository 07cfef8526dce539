// The simulated RS-485 bus against the tool's own link, in-process on the virtual clock: the
// group queries, collisions, the nudge into the bootloader, the probe, identification, and the
// broadcast update done step by step as the tool does it.
#include "sim/bus_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "link/identification.h"
#include "sim/bootloader_responder.h"
#include "sim/testing/engine_rig.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kWordSumBroadcast = 0x400;
constexpr uint16_t kByteSumBroadcast = 0x400;    // the byte-sum frame carries 0 for it
constexpr uint16_t kToolAddress = 0x8000 | 120;  // an 'S' tool's own address, bit 15 set
constexpr uint32_t kQueryWaitMs = 280;

Bytes Pattern(size_t length, uint32_t seed) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = uint8_t(seed >> 16);
  }
  return out;
}

// A block-kind-1 firmware: `blocks` blocks of program, the identifier, the 64-byte header.
Bytes KindOneImage(size_t blocks, const std::string& id, uint32_t seed) {
  Bytes image = Pattern(blocks * 128 + 68, seed);
  std::copy(id.begin(), id.end(), image.end() - 68);
  return image;
}

// A block-kind-2 firmware: its first block gives its length and holds the identifier (bytes 11,
// 10, 9, 8) and the header (bytes 64..127).
Bytes KindTwoImage(size_t blocks, const std::string& id, uint32_t seed) {
  Bytes image = Pattern(blocks * 128, seed);
  const uint32_t length = uint32_t(blocks * 128);
  for (int i = 0; i < 4; ++i) image[i] = uint8_t(length >> (8 * i));
  std::fill(image.begin() + 4, image.begin() + 8, 0);
  for (int i = 0; i < 4; ++i) image[11 - i] = uint8_t(id[i]);
  return image;
}

Bytes Id(const std::string& text) { return Bytes(text.begin(), text.end()); }

BusModuleSetup Module(uint16_t address, uint16_t type, Bytes image = Pattern(4096, 7),
                      int block_kind = 1) {
  return {.address = address, .type = type, .image = std::move(image), .block_kind = block_kind};
}

// The tool's link on a bus of modules, the port open at 38400 bps, bytes taking their time.
struct Bus : testing::EngineRig<BusLine> {
  Bus(uint16_t code, std::vector<BusModuleSetup> modules) : EngineRig(code, std::move(modules)) {
    pipe.set_line_timing(true);
    port.RSinit(3, 'N');
  }

  // The payload bytes that arrive within `ms`.
  Bytes Listen(uint32_t ms) {
    Bytes got;
    state.OpTimer = ms;
    state.AbortFlag = false;
    uint8_t b;
    while (!state.AbortFlag) {
      if (link.LinkReadByte(&b)) {
        got.push_back(b);
      } else {
        link.LinkIdle();
      }
    }
    state.AbortFlag = false;
    state.OpTimer = 0;
    return got;
  }
  // Sends `payload` to `address` and listens as the group queries do: how many bytes came, and
  // the payload bytes of good frames among them.
  int Query(uint16_t address, const Bytes& payload, Bytes* good = nullptr) {
    state.LinkAddress = address;
    link.LinkSendFrame(payload);
    const Bytes got = Listen(kQueryWaitMs);
    if (good) *good = got;
    return state.RxCount;
  }
  // A command to `address` whose answer has `length` bytes: what came.
  Bytes Ask(uint16_t address, const Bytes& command, uint8_t length) {
    state.LinkAddress = address;
    return IspCommandReply(ctx, command, false, length, false, 500);
  }
  void Broadcast(uint16_t broadcast, const Bytes& payload, uint32_t then_ms) {
    state.LinkAddress = broadcast;
    link.LinkSendFrame(payload);
    Listen(then_ms);
  }
  // The group update as the tool runs it: prepare each module, erase all, fill each one's missing
  // blocks by broadcast, restart all. The block writes sent, in order.
  std::vector<int> GroupUpdate(uint16_t broadcast, const std::vector<uint16_t>& addresses,
                               const Bytes& image, int rounds_limit = 1000) {
    for (uint16_t a : addresses) EXPECT_EQ(Ask(a, {0xF1, 0xAA}, 1), Bytes{'+'}) << a;
    Broadcast(broadcast, {0x8B}, 1500);
    std::vector<int> sent;
    for (uint16_t a : addresses) {
      for (int round = 0; round < rounds_limit; ++round) {
        const Bytes missing = Ask(a, {0xF2}, 3);
        if (missing.size() != 3) {
          ADD_FAILURE() << "no answer to the missing-block query from " << a;
          return sent;
        }
        if (missing[2] == 0) break;
        const int first = missing[0] << 8 | missing[1];
        for (int n = first; n < first + missing[2]; ++n) {
          Bytes write = {0x83, uint8_t(n >> 9), uint8_t(n >> 1), uint8_t(n << 7)};
          for (size_t i = 0; i < 128; ++i) {
            const size_t at = size_t(n) * 128 + i;
            write.push_back(at < image.size() ? image[at] : 0x00);
          }
          Broadcast(broadcast, write, 40);
          sent.push_back(n);
        }
      }
    }
    Broadcast(broadcast, {0xF4}, 1000);
    return sent;
  }
};

// ---- Finding the modules ------------------------------------------------------------------------

TEST(BusLine, MaskQueriesAreAnsweredByExactlyTheMatchingModules) {
  struct Case {
    const char* kind;
    uint16_t code;
    uint16_t broadcast;
  };
  for (const Case& c :
       {Case{"word-sum", 193, kWordSumBroadcast}, Case{"byte-sum", 159, kByteSumBroadcast}}) {
    SCOPED_TRACE(c.kind);
    Bus bus(c.code, {Module(5, c.code), Module(217, c.code)});
    struct Query {
      uint16_t mask, value;
      bool first, second;  // which of the two answer
    };
    const Query queries[] = {
        {0x200, 0x000, true, true},    // both in the lower half
        {0x300, 0x100, false, false},  // nobody
        {0x380, 0x080, false, true},   // 217 = 0b0011011001
        {0x3FF, 0x005, true, false},  {0x3FF, 0x0D9, false, true}, {0x3FF, 0x006, false, false},
    };
    for (const Query& q : queries) {
      SCOPED_TRACE(::testing::Message() << std::hex << q.mask << "/" << q.value);
      const int before[2] = {bus.device.module(0).answers(), bus.device.module(1).answers()};
      const int rx = bus.Query(c.broadcast, {0xFD, uint8_t(q.mask >> 8), uint8_t(q.mask),
                                             uint8_t(q.value >> 8), uint8_t(q.value)});
      EXPECT_EQ(bus.device.module(0).answers() - before[0], q.first ? 1 : 0);
      EXPECT_EQ(bus.device.module(1).answers() - before[1], q.second ? 1 : 0);
      if (q.first || q.second) {
        EXPECT_GE(rx, 2);
      } else {
        EXPECT_EQ(rx, 0);
      }
    }
    EXPECT_EQ(bus.device.counters().mask_queries, 6);
  }
}

// Answers that overlap reach the tool as bytes that never make a good frame, however alike the
// answers are and however little they overlap; answers that do not overlap pass.
TEST(BusLine, ACollisionNeverYieldsAGoodFrame) {
  struct Case {
    const char* what;
    uint16_t code;
    uint16_t address;  // where the query goes
    Bytes query;
    uint32_t second_delay_ms;  // the second module's reply delay (the first: 2 ms)
    bool collides;
  };
  const Case cases[] = {
      {"word-sum mask query", 193, kWordSumBroadcast, {0xFD, 0, 0, 0, 0}, 2, true},
      {"byte-sum mask query", 159, kByteSumBroadcast, {0xFD, 0, 0, 0, 0}, 2, true},
      {"'S' range query", 217, kToolAddress, {0xFC, 0, 0, 0, 126}, 2, true},
      {"half an answer later", 193, kWordSumBroadcast, {0xFD, 0, 0, 0, 0}, 3, true},
      {"well apart", 193, kWordSumBroadcast, {0xFD, 0, 0, 0, 0}, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusModuleSetup late = Module(9, c.code);
    late.reply_delay_ms = c.second_delay_ms;
    Bus bus(c.code, {Module(4, c.code), late});
    Bytes good;
    EXPECT_GE(bus.Query(c.address, c.query, &good), 2);
    if (c.collides) {
      EXPECT_TRUE(good.empty()) << "a collision gave payload bytes";
      EXPECT_EQ(bus.device.counters().collisions, 1);
    } else {
      EXPECT_EQ(good, (Bytes{'+', '+'}));
      EXPECT_EQ(bus.device.counters().collisions, 0);
    }
  }
}

// FD is answered in the application and in the bootloader, FE in the bootloader only; an A4
// nudge starts the application's bootloader, which is silent until it runs.
TEST(BusLine, TheNudgeBringsAnApplicationIntoItsBootloader) {
  BusModuleSetup app = Module(12, 196);
  app.in_bootloader = false;
  app.boot_start_ms = 300;
  Bus bus(196, {app, Module(13, 196)});
  const auto query = [&bus](uint8_t command, uint16_t address) {
    return bus.Query(kWordSumBroadcast, {command, 0x03, 0xFF, 0x00, uint8_t(address)});
  };
  EXPECT_GE(query(0xFD, 12), 2);
  EXPECT_EQ(query(0xFE, 12), 0);
  EXPECT_GE(query(0xFE, 13), 2);
  EXPECT_TRUE(bus.Ask(12, {'Y'}, 11).empty()) << "an application does not identify itself";

  bus.Broadcast(12, {0xA4}, 100);  // addressed to it
  EXPECT_FALSE(bus.device.module(0).in_bootloader());
  EXPECT_EQ(query(0xFD, 12), 0) << "silent while its bootloader starts";
  bus.Listen(200);
  EXPECT_TRUE(bus.device.module(0).in_bootloader());
  EXPECT_GE(query(0xFE, 12), 2);
  EXPECT_EQ(bus.Ask(12, {'Y'}, 11).size(), 11u);

  // The broadcast nudge reaches every application.
  BusModuleSetup other = Module(40, 196);
  other.in_bootloader = false;
  Bus both(196, {other, app});
  both.Broadcast(kWordSumBroadcast, {0xA4}, 400);
  EXPECT_TRUE(both.device.module(0).in_bootloader());
  EXPECT_TRUE(both.device.module(1).in_bootloader());
}

TEST(BusLine, RangeQueriesFindTheModulesInTheRangeTheSameEachTime) {
  Bus bus(217, {Module(3, 217), Module(90, 217)});
  struct Range {
    uint8_t low, high;
    bool active;
  };
  for (const Range& r : {Range{0, 126, true}, Range{0, 2, false}, Range{3, 3, true},
                         Range{4, 89, false}, Range{64, 126, true}, Range{91, 126, false}}) {
    SCOPED_TRACE(::testing::Message() << int(r.low) << ".." << int(r.high));
    const Bytes query = {0xFC, 0, r.low, 0, r.high};
    const int first = bus.Query(kToolAddress, query);
    EXPECT_EQ(first > 0, r.active);
    EXPECT_EQ(bus.Query(kToolAddress, query), first);
  }
  EXPECT_EQ(bus.device.counters().range_queries, 12);
}

// ---- Identification --------------------------------------------------------------------------

TEST(BusLine, IdentificationAnswersAtTheModulesAddressOnly) {
  for (uint16_t code : {193, 159, 217}) {
    SCOPED_TRACE(code);
    BusModuleSetup m = Module(33, code);
    m.boot_version = "2.07";
    Bus bus(code, {m, Module(34, code)});
    const Bytes answer = bus.Ask(33, {'Y'}, 11);
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + 5), "V2.07");
    EXPECT_EQ(answer[5] << 8 | answer[6], code);
    EXPECT_EQ(answer[7] ^ answer[9], 0xFF);
    EXPECT_EQ(answer[8] ^ answer[10], 0xFF);
    EXPECT_EQ(bus.device.module(1).frames_heard(), 0);
    EXPECT_TRUE(bus.Ask(35, {'Y'}, 11).empty()) << "nobody at 35";
  }
}

// Two modules at one address answer together and garble each other; a module with unstable
// answers gives two different valid ones in turn.
TEST(BusLine, AnAddressConflictAndAnUnstableModuleGiveNoStableAnswer) {
  BusModuleSetup twin = Module(21, 159);
  twin.boot_version = "1.21";
  Bus conflict(159, {Module(21, 159), twin});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(conflict.Ask(21, {'Y'}, 11).empty());
  EXPECT_GE(conflict.state.RxCount, 2) << "the garbage arrives";
  EXPECT_EQ(conflict.device.counters().collisions, 3);

  BusModuleSetup unstable = Module(21, 159);
  unstable.unstable_identity = true;
  Bus bus(159, {unstable});
  const Bytes first = bus.Ask(21, {'Y'}, 11), second = bus.Ask(21, {'Y'}, 11);
  ASSERT_EQ(first.size(), 11u);
  ASSERT_EQ(second.size(), 11u);
  EXPECT_NE(first, second);
  EXPECT_EQ(bus.Ask(21, {'Y'}, 11), first);
}

TEST(BusLine, AModuleAtNoAddressAnswersTheProbeAndThenAt127) {
  BusModuleSetup lone = Module(0, 217);
  lone.unaddressed = true;
  Bus bus(217, {lone});
  EXPECT_EQ(bus.Query(kToolAddress, {0xFC, 0, 0, 0, 126}), 0) << "at no address: not in a range";
  bus.state.LinkAddress = 0x7F;
  EXPECT_TRUE(IspProbeS(bus.ctx));
  EXPECT_EQ(bus.device.module(0).address(), 127);
  EXPECT_EQ(bus.Ask(0x7F, {'Y'}, 11).size(), 11u);

  Bus empty(217, {Module(5, 217)});
  empty.state.LinkAddress = 0x7F;
  EXPECT_FALSE(IspProbeS(empty.ctx)) << "an addressed module does not answer the probe";
}

TEST(BusLine, ReadsOfSignatureHeaderAndIdentifier) {
  Bytes image = KindOneImage(10, "AB12", 3);
  for (uint16_t code : {159, 217}) {
    SCOPED_TRACE(code);
    BusModuleSetup m = Module(8, code, image);
    m.signature = {1, 0, 0, 0, 0, 0, 0, 0};
    Bus bus(code, {m});
    EXPECT_EQ(bus.Ask(8, {0xDD}, 12), (Bytes{'R', 'E', 'G', 1, 0, 0, 0, 0, 0, 0, 0, 0xAA}));
    const Bytes header = bus.Ask(8, {'W'}, 65);
    ASSERT_EQ(header.size(), 65u);
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 64, image.end() - 64));
    EXPECT_EQ(bus.Ask(8, {'I'}, 4), Id("AB12"));
  }
}

// ---- The broadcast update --------------------------------------------------------------------

// Prepared modules take the erase, the block writes and the restart; a module that was not
// prepared keeps what it had. Afterwards each one's identifier is the new firmware's.
TEST(BusLine, AGroupUpdateLeavesEachPreparedModuleHoldingTheNewFirmware) {
  struct Case {
    const char* kind;
    uint16_t code;
    uint16_t broadcast;
    int block_kind;
  };
  const Case cases[] = {{"byte-sum, block kind 1", 159, kByteSumBroadcast, 1},
                        {"'S', block kind 2", 217, kToolAddress, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto image = [&c](const std::string& id, uint32_t seed) {
      return c.block_kind == 1 ? KindOneImage(40, id, seed) : KindTwoImage(40, id, seed);
    };
    const Bytes old_image = image("OLD1", 1), new_image = image("NEW2", 2);
    Bus bus(c.code, {Module(10, c.code, old_image, c.block_kind),
                     Module(20, c.code, old_image, c.block_kind),
                     Module(30, c.code, old_image, c.block_kind)});
    const std::vector<int> sent = bus.GroupUpdate(c.broadcast, {10, 20}, new_image);
    std::vector<int> each(bus.device.module(0).blocks());
    std::iota(each.begin(), each.end(), 0);
    EXPECT_EQ(sent, each) << "every block once: the second module had them all already";
    for (size_t i : {0, 1}) {
      const BusModule& m = bus.device.module(i);
      EXPECT_TRUE(m.Holds(new_image)) << i;
      EXPECT_TRUE(m.updated()) << i;
      EXPECT_EQ(m.restarts(), 1) << i;
      EXPECT_FALSE(m.prepared()) << i;
      EXPECT_EQ(bus.Ask(m.address(), {'I'}, 4), Id("NEW2")) << i;
    }
    EXPECT_TRUE(bus.device.module(2).Holds(old_image));
    EXPECT_EQ(bus.device.module(2).block_writes(), 0);
    EXPECT_EQ(bus.Ask(30, {'I'}, 4), Id("OLD1"));
    EXPECT_EQ(bus.device.counters().block_writes, int(sent.size()));
  }
}

TEST(BusLine, LostBlockWritesAreAskedForAgainAndNothingElse) {
  const Bytes old_image = KindOneImage(30, "OLD1", 1), new_image = KindOneImage(30, "NEW2", 2);
  BusModuleSetup m = Module(10, 159, old_image);
  m.lose_blocks = {2, 17};
  m.missing_run = 8;
  Bus bus(159, {m});
  const std::vector<int> sent = bus.GroupUpdate(kByteSumBroadcast, {10}, new_image);
  EXPECT_EQ(bus.device.module(0).asked_again(), (std::vector<int>{2, 17}));
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 2), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 17), 2);
  EXPECT_EQ(sent.size(), bus.device.module(0).blocks() + 2);
  EXPECT_TRUE(bus.device.module(0).Holds(new_image));
}

TEST(BusLine, BlocksBeyond8191AreWrittenAndAskedFor) {
  const Bytes old_image = KindOneImage(8200, "OLD1", 1), new_image = KindOneImage(8200, "NEW2", 2);
  BusModuleSetup m = Module(10, 159, old_image);
  m.lose_blocks = {8195};
  m.missing_run = 255;
  Bus bus(159, {m});
  bus.pipe.set_line_timing(false);  // eight thousand blocks: only the order matters here
  const std::vector<int> sent = bus.GroupUpdate(kByteSumBroadcast, {10}, new_image);
  EXPECT_EQ(bus.device.module(0).asked_again(), std::vector<int>{8195});
  EXPECT_TRUE(bus.device.module(0).Holds(new_image));
  EXPECT_EQ(bus.Ask(10, {'I'}, 4), Id("NEW2"));
}

// The single module of code 225 at 127 needs no prepare and confirms the erase (once it is done)
// and every block write.
TEST(BusLine, TheConfirmingModuleAt127) {
  BusModuleSetup m = Module(127, 225, KindOneImage(4, "OLD1", 1));
  m.erase_ms = 2000;
  Bus bus(225, {m});
  bus.state.LinkAddress = 0x7F;
  bus.link.LinkSendFrame(Bytes{0x8B});
  EXPECT_TRUE(bus.Listen(1900).empty());
  EXPECT_EQ(bus.Listen(200), Bytes{'+'});
  Bytes write = {0x83, 0, 0, 0};
  write.resize(4 + 128, 0x11);
  bus.link.LinkSendFrame(write);
  EXPECT_EQ(bus.Listen(100), Bytes{'+'});
  // Four blocks of program and one for the identifier and the header.
  EXPECT_EQ(bus.Ask(0x7F, {0xF2}, 3), (Bytes{0, 1, 4}));
}

TEST(BusLine, FaultsOfTheUpdate) {
  const Bytes old_image = KindOneImage(6, "OLD1", 1), new_image = KindOneImage(6, "NEW2", 2);
  {
    SCOPED_TRACE("the erase is missed: the module reports nothing missing and keeps its firmware");
    BusModuleSetup m = Module(10, 159, old_image);
    m.miss_erase = true;
    Bus bus(159, {m});
    EXPECT_TRUE(bus.GroupUpdate(kByteSumBroadcast, {10}, new_image).empty());
    EXPECT_EQ(bus.Ask(10, {'I'}, 4), Id("OLD1"));
  }
  {
    SCOPED_TRACE("the restart is missed: it stays prepared and has not restarted");
    BusModuleSetup m = Module(10, 159, old_image);
    m.miss_restart = true;
    Bus bus(159, {m});
    bus.GroupUpdate(kByteSumBroadcast, {10}, new_image);
    EXPECT_TRUE(bus.device.module(0).Holds(new_image));
    EXPECT_EQ(bus.device.module(0).restarts(), 0);
    EXPECT_TRUE(bus.device.module(0).prepared());
  }
  {
    SCOPED_TRACE("the missing-block query is never answered");
    BusModuleSetup m = Module(10, 159, old_image);
    m.mute_missing_query = true;
    Bus bus(159, {m});
    EXPECT_TRUE(bus.Ask(10, {0xF2}, 3).empty());
    EXPECT_EQ(bus.Ask(10, {0xF1, 0xAA}, 1), Bytes{'+'}) << "the rest is answered";
  }
  {
    SCOPED_TRACE("every second answer is lost, and after four it falls silent");
    BusModuleSetup m = Module(10, 159, old_image);
    m.drop_every = 2;
    m.silent_after = 4;
    Bus bus(159, {m});
    std::vector<bool> answered;
    for (int i = 0; i < 6; ++i) answered.push_back(bus.Ask(10, {'Y'}, 11).size() == 11);
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true, false, false, false}));
  }
}

// ---- The address families --------------------------------------------------------------------

// A module of an address family is a whole serial bootloader at its address: it confirms the
// restart and is then back in its application, where only the mask query and the nudge reach it.
TEST(BusLine, AnAddressFamilyModuleIsASerialBootloaderAtItsAddress) {
  const Bytes image = Pattern(25'540, 5);  // memory profile 1
  Bus bus(193, {Module(7, 193, image, 0), Module(8, 193, image, 0)});
  Identification id;
  bus.state.LinkAddress = 7;
  ASSERT_TRUE(IspIdentify(bus.ctx, &id));
  EXPECT_EQ(id.type, 193);
  EXPECT_EQ(bus.Ask(7, {'W'}, 65).size(), 65u);
  EXPECT_EQ(bus.Ask(7, {0xF4}, 1), Bytes{'+'});
  EXPECT_FALSE(bus.device.module(0).in_bootloader());
  EXPECT_EQ(bus.device.module(0).restarts(), 1);
  EXPECT_TRUE(bus.Ask(7, {'Y'}, 11).empty());
  EXPECT_GE(bus.Query(kWordSumBroadcast, {0xFD, 0x03, 0xFF, 0x00, 0x07}), 2);
  EXPECT_EQ(bus.Query(kWordSumBroadcast, {0xFE, 0x03, 0xFF, 0x00, 0x07}), 0);
  EXPECT_EQ(bus.device.module(1).frames_heard(), 2) << "module 8 heard only the two broadcasts";
  EXPECT_TRUE(bus.device.module(0).Holds(image));
}

}  // namespace
}  // namespace isp::sim
