/*
 * Exercises the file panel end to end: the framing of its 41-byte read requests and of the
 * server's answers, the answers ExpectedAnswer computes from a folder and a shared name cache, and
 * the way CompareAnswer describes mismatches. A Bench joins a FilePanel to a scripted server in
 * virtual time. Each request the panel sends is de-framed as the tool would, then answered by
 * ExpectedAnswer unless a tamper hook alters the answer. The answer goes back byte by byte as a
 * CRC-32 frame, and the panel's reply bytes become the next request. The run tests check that a
 * correct server passes every planned check and that each injected fault fails exactly one.
 */
#include "sim/file_panel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "link/framers.h"
#include "sim/tool_side.h"

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Fills `size` bytes with a pattern that does not repeat: i * 31 alone repeats every 256 bytes, so
// the i >> 8 term shifts each later stretch; with seed 5, byte 0 is 5 and byte 256 is 6.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 31 + seed + (i >> 8));
  return out;
}

// What the tool's CRC-32 de-framer passes on from `wire`, with the file server's settings: no
// relay FF, and the expander relay option taking the remainder whole.
Bytes ToolHears(const Bytes& wire) {
  ToolReplyReader reader(FrameKind::kCrc32);
  reader.set_expander_relay_whole(true);
  reader.Push(wire);
  // An empty result means the reader let nothing through, as with the spoiled CRC below.
  return reader.ring();
}

TEST(FilePanelFrames, TheToolTakesTheRequestWholeAndTheAnswerComesBackWhole) {
  // The body is FD, then the offset and the count as big-endian 32-bit words (224 is 00 00 00 E0),
  // then a 32-byte name field: 1 + 4 + 4 + 32 = 41 bytes.
  const Bytes body = ReadRequest(0x01020304, 224, "expander.gcd");
  ASSERT_EQ(body.size(), 41u);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 9),
            (Bytes{0xFD, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0xE0}));
  EXPECT_EQ(std::string(body.begin() + 9, body.begin() + 21), "expander.gcd");
  EXPECT_EQ(body.back(), 0) << "the name is NUL-padded";

  // The framed request is 51 bytes and starts with a 00 lead byte and the body length 41; the
  // de-framer must give back the body unchanged.
  const Bytes frame = FramePanelRequest(body);
  ASSERT_EQ(frame.size(), 51u);
  EXPECT_EQ(frame[0], 0x00);
  EXPECT_EQ(frame[1], 41);
  EXPECT_EQ(ToolHears(frame), body);
  EXPECT_TRUE(ToolHears(FramePanelRequest(body, true)).empty()) << "a spoiled CRC is dropped";

  // The tool frames its answer as it is, with no lead byte: a command decoder wants FF first.
  Bytes answer = {0xFD, 0, 0, 0, 0, 0, 0, 1, 0};
  const Bytes data = Pattern(224, 5);
  answer.insert(answer.end(), data.begin(), data.end());
  // The answer echoes offset 0 and declares a file size of 00 00 01 00, that is 256, then carries
  // 224 data bytes.
  const Bytes wire = FrameCrc32(answer);
  // The same wire bytes go to two decoders: the one built with false accepts the frame, and the
  // default one reports kBad on it.
  Crc32Decoder panel_side(false), command_side;
  DecodeStatus last = DecodeStatus::kPending;
  for (uint8_t b : wire) last = panel_side.Push(b);
  ASSERT_EQ(last, DecodeStatus::kGood);
  EXPECT_EQ(panel_side.frame().payload, answer);
  for (uint8_t b : wire) last = command_side.Push(b);
  EXPECT_EQ(last, DecodeStatus::kBad);
}

TEST(FilePanelFrames, AThirtyTwoCharacterNameFillsTheFieldWithoutNul) {
  // A 40-character name is cut to the field's 32 bytes, which leaves no room for a terminating NUL
  // and keeps the body at 41 bytes.
  const std::string name(40, 'q');
  const Bytes body = ReadRequest(0, 1, name);
  ASSERT_EQ(body.size(), 41u);
  EXPECT_EQ(std::string(body.begin() + 9, body.end()), name.substr(0, 32));
}

// The answers a correct server gives, each case on a fresh cache.
TEST(FilePanelExpectations, AnswersCarryDataOnlyForACountThatFitsTheFile) {
  const PanelFolder folder = {
      {"a.gcd", Pattern(300, 1)}, {"big.gcd", Bytes(kMaxServedFile + 1, 7)}, {"empty.gcd", {}}};
  // offset and count go into the request; size is the file size the answer must declare, and data
  // is the number of data bytes it must carry.
  struct Case {
    uint32_t offset, count;
    const char* name;
    uint32_t size;
    size_t data;
  };
  // Traced on a.gcd (300 bytes): 76 + 224 ends exactly at 300 and is served; 299 + 2 and 300 + 1
  // run past the end; a count of 225 exceeds 224; offset 0xFFFFFFFF + 2 would wrap a 32-bit sum.
  // All of these still declare size 300 but carry no data. Files that are too large, empty,
  // missing or outside the folder declare size 0.
  for (const Case& c : std::initializer_list<Case>{{0, 224, "a.gcd", 300, 224},
                                                   {76, 224, "a.gcd", 300, 224},
                                                   {299, 1, "a.gcd", 300, 1},
                                                   {150, 0, "a.gcd", 300, 0},
                                                   {299, 2, "a.gcd", 300, 0},
                                                   {300, 1, "a.gcd", 300, 0},
                                                   {0, 225, "a.gcd", 300, 0},
                                                   {0xFFFFFFFF, 2, "a.gcd", 300, 0},
                                                   {0, 16, "big.gcd", 0, 0},
                                                   {0, 16, "empty.gcd", 0, 0},
                                                   {16, 16, "nothere.gcd", 0, 0},
                                                   {16, 16, "../a.gcd", 0, 0}}) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.offset) + " count " +
                 std::to_string(c.count));
    // A fresh cache for each case, so every case starts with all slots free and ends holding just
    // its own name.
    std::set<std::string> cached;
    const Bytes answer = ExpectedAnswer(folder, ReadRequest(c.offset, c.count, c.name), &cached);
    ASSERT_EQ(answer.size(), 9 + c.data);
    // The expected header is FD, then the request's offset and the declared size, each as four
    // big-endian bytes; the count is not echoed.
    Bytes head = {0xFD};
    for (uint32_t v : {c.offset, c.size}) {
      for (int shift = 24; shift >= 0; shift -= 8) head.push_back(uint8_t(v >> shift));
    }
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), head);
    if (c.data > 0) {
      const Bytes& file = folder.at(c.name);
      EXPECT_EQ(Bytes(answer.begin() + 9, answer.end()),
                Bytes(file.begin() + c.offset, file.begin() + c.offset + c.data));
    }
    EXPECT_EQ(cached, std::set<std::string>{c.name}) << "every name takes a slot";
  }
}

TEST(FilePanelExpectations, TheTwentyFifthNameIsRefusedButKnownNamesAreStillServed) {
  const PanelFolder folder = {{"a.gcd", Pattern(10, 1)}};
  // a.gcd starts cached, and n2 to n24 add 23 more names, filling 24 slots. Those names are not in
  // the folder, so each answer is a bare 9-byte header.
  std::set<std::string> cached = {"a.gcd"};
  for (int i = 2; i <= 24; ++i) {
    EXPECT_EQ(ExpectedAnswer(folder, ReadRequest(16, 1, "n" + std::to_string(i)), &cached).size(),
              9u);
  }
  const Bytes refusal = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 25th distinct name gets the refusal, which echoes no offset and takes no slot. a.gcd,
  // already cached, is still served with its 10 data bytes (9 + 10 = 19).
  EXPECT_EQ(ExpectedAnswer(folder, ReadRequest(16, 1, "n25"), &cached), refusal);
  EXPECT_EQ(ExpectedAnswer(folder, ReadRequest(0, 10, "a.gcd"), &cached).size(), 19u);
  EXPECT_EQ(cached.size(), 24u);
}

TEST(FilePanelExpectations, CompareAnswerNamesWhatDiffers) {
  // An answer at offset 0x100 (256) of a file of size 0x200 (512) carrying AA BB. A wrong second
  // data byte is reported at 256 + 1 = 257, and a size field ending 02 01 reads as 513.
  const Bytes expected = {0xFD, 0, 0, 1, 0, 0, 0, 2, 0, 0xAA, 0xBB};
  const Bytes refusal = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    Bytes answer;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {expected, ""},
           {{0xFD, 0, 0, 1, 0, 0, 0, 2, 0, 0xAA, 0xBC},
            "data byte at offset 257 is 0xBC, expected 0xBB"},
           {{0xFD, 0, 0, 1, 0, 0, 0, 2, 0, 0xAA}, "1 data bytes, expected 2"},
           {{0xFD, 0, 0, 1, 0, 0, 0, 2, 1, 0xAA, 0xBB}, "size 513, expected 512"},
           {{0xFD, 0, 0, 0, 0, 0, 0, 2, 0, 0xAA, 0xBB}, "offset 0, expected 256"},
           {refusal, "refused (FD and eight 00 bytes), expected an answer"},
           {{0xFE, 0, 0, 1, 0, 0, 0, 2, 0, 0xAA, 0xBB},
            "an answer of 11 bytes that is no read answer"},
       }) {
    EXPECT_EQ(CompareAnswer(expected, c.answer), c.text);
  }
  // Comparisons run both ways: an answer where the refusal was expected, and data where the
  // expected answer has none, are each named.
  EXPECT_EQ(CompareAnswer(refusal, expected),
            "answered, expected the refusal (FD and eight 00 bytes)");
  EXPECT_EQ(
      CompareAnswer(Bytes{0xFD, 0, 0, 0, 0, 0, 0, 1, 0}, Bytes{0xFD, 0, 0, 0, 0, 0, 0, 1, 0, 0x55}),
      "1 data bytes, expected 0")
      << "data where none belongs";
}

// A server in the test's hands: it answers as a correct one does, unless `tamper` changes the
// answer (nullopt: no answer at all). Only the tool's own de-framer sits between it and the panel.
struct Bench {
  // `folder` keeps a copy for ExpectedAnswer, and the panel takes the original.
  explicit Bench(PanelFolder files) : folder(files), panel(std::move(files)) {}

  // Only a 41-byte request starting with FD gets a computed answer. Anything else starts with no
  // answer, which `tamper` may still replace, as the 42-byte case does. The member `cache` keeps
  // slot use across the whole run.
  std::optional<Bytes> Serve(const Bytes& request) {
    std::optional<Bytes> answer;
    if (request.size() == 41 && request[0] == 0xFD)
      answer = ExpectedAnswer(folder, request, &cache);
    if (tamper) tamper(request, answer);
    return answer;
  }

  // Plays the whole plan in virtual time.
  void Run() {
    // Opening the line is what starts the panel; before it, NextActionMs has no value.
    const LineSettings open{.open = true, .baud = 115200};
    panel.OnLineChange(open, now);
    // The guard stops the loop after 100000 steps if the panel never ends.
    for (int guard = 0; !panel.done() && guard < 100000; ++guard) {
      const std::optional<uint32_t> at = panel.NextActionMs();
      ASSERT_TRUE(at.has_value()) << "a panel that has not ended always waits for something";
      // Time jumps straight to the panel's next deadline, so waits cost no real time.
      now = *at;
      Bytes wire = panel.OnAction(now, open).bytes;
      // Each answer can make the panel send its next request at once. The loop keeps trading
      // request and answer at the same `now` until the tool hears nothing or the server stays
      // silent; the panel's next timed action then takes over.
      while (!wire.empty()) {
        // A request that fails the tool's CRC check comes out empty and goes unanswered.
        const Bytes request = ToolHears(wire);
        wire.clear();
        const std::optional<Bytes> answer = request.empty() ? std::nullopt : Serve(request);
        if (!answer) break;
        // The answer is CRC-32 framed and fed to the panel one byte at a time, and any bytes the
        // panel sends back are collected.
        for (uint8_t b : FrameCrc32(*answer)) {
          DeviceReply reply = panel.OnByteFromTool(b, now, open);
          wire.insert(wire.end(), reply.bytes.begin(), reply.bytes.end());
        }
      }
    }
  }

  const PanelCheck* Check(std::string_view start) const {
    for (const PanelCheck& check : panel.checks()) {
      // Matches by name prefix and returns the first check whose name starts with `start`, or
      // null.
      if (check.name.rfind(start, 0) == 0) return &check;
    }
    return nullptr;
  }
  std::vector<std::string> Failed() const {
    std::vector<std::string> out;
    for (const PanelCheck& check : panel.checks()) {
      // Each failure reads as the check's name, a colon and its text, so tests can match the name
      // by prefix.
      if (!check.passed) out.push_back(check.name + ": " + check.text);
    }
    return out;
  }

  PanelFolder folder;
  FilePanel panel;
  std::set<std::string> cache;
  std::function<void(const Bytes&, std::optional<Bytes>&)> tamper;
  uint32_t now = 0;
};

// The third name is 28 L's plus .gcd, exactly 32 characters, so it fills the name field with no
// NUL.
PanelFolder Files() {
  return {{"alpha.gcd", Pattern(500, 1)},
          {"beta.gcd", Pattern(224, 2)},
          {std::string(28, 'L') + ".gcd", Pattern(40, 3)}};
}

// Reads the big-endian offset from request bytes 1 to 4; Count reads bytes 5 to 8 the same way.
uint32_t Offset(const Bytes& request) {
  return uint32_t(request[1]) << 24 | request[2] << 16 | request[3] << 8 | request[4];
}
uint32_t Count(const Bytes& request) {
  return uint32_t(request[5]) << 24 | request[6] << 16 | request[7] << 8 | request[8];
}

TEST(FilePanelRun, StartsOnlyAfterTheLineOpensAndPassesACorrectServer) {
  Bench bench(Files());
  // Before the line opens, the panel has nothing scheduled and has not ended.
  EXPECT_FALSE(bench.panel.NextActionMs().has_value());
  EXPECT_FALSE(bench.panel.done());
  std::vector<std::string> told;
  bench.panel.set_on_check([&told](const PanelCheck& c) { told.push_back(c.name); });
  bench.Run();
  ASSERT_TRUE(bench.panel.done());
  // Every planned check produces one result, and each result is also reported through the on_check
  // callback.
  EXPECT_EQ(bench.panel.checks().size(), bench.panel.plan().size());
  EXPECT_EQ(told.size(), bench.panel.checks().size());
  EXPECT_TRUE(bench.Failed().empty()) << testing::PrintToString(bench.Failed());
  EXPECT_EQ(bench.panel.failures(), 0);
  EXPECT_EQ(bench.cache.size(), kServerSlots) << "the plan fills the cache exactly";
  const PanelCheck* slots = bench.Check("with all 24 slots");
  ASSERT_NE(slots, nullptr);
  EXPECT_NE(slots->text.find("2 refusals"), std::string::npos) << slots->text;
  // alpha.gcd is 500 bytes, fetched in chunks of 224, 224 and 52, hence three answers.
  const PanelCheck* whole = bench.Check("fetch \"alpha.gcd\"");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->text, "3 answers right");
}

TEST(FilePanelRun, EachFaultOfTheServerFailsItsOwnCheckAndTheRunGoesOn) {
  struct Case {
    const char* what;
    std::function<void(const Bytes&, std::optional<Bytes>&)> tamper;
    const char* failing;  // the start of the one check that fails
  };
  // Each tamper hook spoils the answers of exactly one planned check, so that check alone must
  // fail while the run continues to the end.
  const std::vector<Case> cases = {
      {"a wrong byte in the second chunk",
       [](const Bytes& r, std::optional<Bytes>& a) {
         // Bytes 9 to 13 hold the start of the name. Offset 224 is the second chunk, and flipping
         // the low bit of its last data byte spoils just that chunk.
         if (a && std::string(r.begin() + 9, r.begin() + 14) == "alpha" && Offset(r) == 224)
           a->back() ^= 1;
       },
       "fetch \"alpha.gcd\""},
      {"data for a count of 0",
       [](const Bytes& r, std::optional<Bytes>& a) {
         if (a && Count(r) == 0) a->push_back(0);
       },
       "count 0"},
      {"data past the end",
       [](const Bytes& r, std::optional<Bytes>& a) {
         if (a && Count(r) == 2) a->insert(a->end(), {1, 2});  // at the file's last byte
       },
       "a read past the end"},
      {"the wrong size for a name outside the folder",
       [](const Bytes& r, std::optional<Bytes>& a) {
         // A name starting with '/' leaves the folder; setting byte 8 to 1 turns the declared size
         // from 0 into 1.
         if (a && r[9] == '/') (*a)[8] = 1;
       },
       "names that leave the folder"},
      {"a 32-character name cut to 31",
       [](const Bytes& r, std::optional<Bytes>& a) {
         // its fetch asks for all 40 bytes, the name check for 16
         if (a && r[9] == 'L' && Count(r) == 16) *a = Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
       },
       "a 32-character name"},
      {"an answer to a request of 42 bytes",
       [](const Bytes& r, std::optional<Bytes>& a) {
         // Serve gives no answer to a 42-byte request, so this hook supplies one, and the panel
         // must count it as a fault.
         if (r.size() == 42) a = Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
       },
       "a request of 42 bytes"},
      {"no answer to the count of 225",
       [](const Bytes& r, std::optional<Bytes>& a) {
         // Dropping the answer leaves the request unanswered.
         if (Count(r) == 225) a.reset();
       },
       "count 225"},
  };
  // Every case runs on a fresh Bench, so one fault cannot carry into another case's cache or
  // checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench(Files());
    bench.tamper = c.tamper;
    bench.Run();
    ASSERT_TRUE(bench.panel.done());
    EXPECT_EQ(bench.panel.checks().size(), bench.panel.plan().size());
    ASSERT_EQ(bench.Failed().size(), 1u) << testing::PrintToString(bench.Failed());
    EXPECT_EQ(bench.Failed()[0].rfind(c.failing, 0), 0u) << bench.Failed()[0];
  }
}

TEST(FilePanelRun, AServerWithASlotTooFewFailsTheSlotCheck) {
  Bench bench(Files());
  std::set<std::string> names;
  // Acts as a server with 23 slots. A name is read up to its first NUL, or as the whole 32-byte
  // field when it has none, and once 23 distinct names are held any new one is refused.
  bench.tamper = [&names](const Bytes& r, std::optional<Bytes>& a) {
    if (!a || r.size() != 41) return;
    const std::string name(r.begin() + 9, std::find(r.begin() + 9, r.end(), 0));
    if (!names.contains(name) && names.size() >= kServerSlots - 1) {
      *a = Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
      return;
    }
    names.insert(name);
  };
  bench.Run();
  ASSERT_EQ(bench.Failed().size(), 1u) << testing::PrintToString(bench.Failed());
  EXPECT_EQ(bench.Failed()[0].rfind("with all 24 slots", 0), 0u) << bench.Failed()[0];
  EXPECT_NE(bench.Failed()[0].find("refused (FD and eight 00 bytes), expected an answer"),
            std::string::npos)
      << bench.Failed()[0];
}

// A directory named sub.gcd and the file other.bin are skipped. Both one.gcd and TWO.GCD are
// taken, so the extension matches in either case, and the empty file is taken too.
TEST(FilePanelFolder, ReadsTheGcdFilesOfAFolder) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("file_panel_test_" + std::to_string(getpid()));
  fs::create_directories(dir / "sub.gcd");
  std::ofstream(dir / "one.gcd", std::ios::binary) << "abc";
  std::ofstream(dir / "TWO.GCD", std::ios::binary) << "";
  std::ofstream(dir / "other.bin", std::ios::binary) << "x";
  std::string error;
  const std::optional<PanelFolder> folder = ReadPanelFolder(dir.string(), &error);
  // The directory is removed before any assertion can stop the test, so a failure leaves no files
  // behind; the later read of a path inside it exercises the error path.
  fs::remove_all(dir);
  ASSERT_TRUE(folder.has_value()) << error;
  EXPECT_EQ(*folder, (PanelFolder{{"one.gcd", {'a', 'b', 'c'}}, {"TWO.GCD", {}}}));
  EXPECT_FALSE(ReadPanelFolder((dir / "gone").string(), &error).has_value());
  EXPECT_NE(error.find("cannot list"), std::string::npos);
}

}  // namespace
}  // namespace isp::sim
