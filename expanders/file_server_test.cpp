// The file server's answers to a panel's read requests, from a small in-memory folder: what is
// sent for each range, the cache's limits, names that would leave the folder, and what the
// status display shows.
#include "expanders/file_server.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "sim/file_panel.h"
#include "sim/testing/engine_rig.h"
#include "tools/isp-pack/header_writer.h"
#include "base/status_display.h"
#include "ui/testing/status_text.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;

// A folder in memory that notes every name it was asked for.
class MemoryFolder : public FileSource {
 public:
  // Maps each name to its contents. A name absent from the map reads as missing, since FileRead
  // starts as kMissing.
  std::map<std::string, Bytes> files;
  std::vector<std::string> asked;

  // Records the name before the lookup, so asked lists every name the server passed on, including
  // missing ones. A file of exactly limit bytes is read, and one byte more is too large.
  FileRead Read(const std::string& name, size_t limit) override {
    asked.push_back(name);
    FileRead read;
    auto it = files.find(name);
    if (it == files.end()) return read;
    if (it->second.size() > limit) {
      read.result = FileRead::Result::kTooLarge;
      return read;
    }
    read.result = FileRead::Result::kRead;
    read.bytes = it->second;
    return read;
  }
  uint64_t LargestGcd() override {
    uint64_t largest = 0;
    for (const auto& [name, bytes] : files) {
      // The name must be longer than four characters, so ".gcd" on its own is not counted.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".gcd") {
        largest = std::max<uint64_t>(largest, bytes.size());
      }
    }
    return largest;
  }
};

// Byte i is i·7 + 3 modulo 256, so byte 0 is 3 and byte 1 is 10.
Bytes Counting(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 3);
  return bytes;
}

Bytes Request(uint32_t offset, uint32_t count, const std::string& name) {
  Bytes r = {0xFD};
  for (uint32_t v : {offset, count}) {
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(uint8_t(v >> shift));
  }
  Bytes field(32, 0);
  // A name of 32 or more characters fills the field with no NUL; longer names are cut at 32.
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 32), field.begin());
  r.insert(r.end(), field.begin(), field.end());
  return r;
}

// The answer the server must give: FD, the offset, the size, and the bytes when given.
Bytes Answer(uint32_t offset, uint32_t size, const Bytes& data = {}) {
  Bytes a = {0xFD};
  for (uint32_t v : {offset, size}) {
    for (int shift = 24; shift >= 0; shift -= 8) a.push_back(uint8_t(v >> shift));
  }
  // With no data given, this yields the bare 9-byte answer.
  a.insert(a.end(), data.begin(), data.end());
  return a;
}

struct Rig {
  Rig() {
    folder.files["a.gcd"] = Counting(1000);
    folder.files["b.gcd"] = Counting(300);
    // Start runs in the constructor body, after all three members exist, so the size width comes
    // from a.gcd and b.gcd.
    server.Start();
  }
  Bytes Ask(uint32_t offset, uint32_t count, const std::string& name) {
    const std::optional<Bytes> answer = server.Handle(Request(offset, count, name));
    EXPECT_TRUE(answer.has_value()) << name;
    // With no answer, the empty bytes make the caller's comparison fail as well.
    return answer.value_or(Bytes{});
  }
  const FileServer::Slot* SlotOf(const std::string& name) const {
    for (const FileServer::Slot& s : server.slots()) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
  bool Shows(const std::string& text) const { return testing::DisplayShows(status, text); }

  MemoryFolder folder;
  StatusDisplay status;
  FileServer server{folder, status};
};

TEST(FileServer, SendsBytesOnlyForARangeWithinTheFile) {
  struct Case {
    const char* what;
    uint32_t offset, count;
    bool data;
  };
  // "the last chunk" ends exactly at 776 + 224 = 1000, while "past the end" reaches 1001. In "far
  // past the end" the offset alone lies beyond the size, though offset + count wraps in 32 bits to
  // 0x10.
  const Case cases[] = {
      {"a whole chunk", 0, 224, true},    {"one byte", 999, 1, true},
      {"the last chunk", 776, 224, true}, {"count 0", 0, 0, false},
      {"count 225", 0, 225, false},       {"past the end", 900, 101, false},
      {"at the end", 1000, 1, false},     {"far past the end", 0xFFFFFFF0u, 0x20, false},
  };
  for (const Case& c : cases) {
    // A fresh rig per case keeps the cache and served counts from carrying over.
    Rig rig;
    const Bytes file = rig.folder.files["a.gcd"];
    // Without data, the answer still reports the file's size of 1000.
    const Bytes expected =
        c.data ? Answer(c.offset, 1000,
                        Bytes(file.begin() + c.offset, file.begin() + c.offset + c.count))
               : Answer(c.offset, 1000);
    EXPECT_EQ(rig.Ask(c.offset, c.count, "a.gcd"), expected) << c.what;
  }
}

TEST(FileServer, CountsWhatWasServedAndStartsAgainForAFileAskedAnew) {
  Rig rig;
  rig.Ask(0, 224, "a.gcd");
  rig.Ask(224, 224, "a.gcd");
  rig.Ask(0, 0, "a.gcd");    // count 0 serves nothing
  rig.Ask(0, 225, "a.gcd");  // nor does a count that carries no data
  // 224 + 224 = 448 bytes are served, shown as 44% of 1000, the 44.8 cut down.
  EXPECT_EQ(rig.SlotOf("a.gcd")->served, 448u);
  EXPECT_TRUE(rig.Shows("44% of 1000 bytes"));
  rig.Ask(0, 100, "b.gcd");
  EXPECT_EQ(rig.SlotOf("a.gcd")->served, 448u);
  rig.Ask(0, 224, "a.gcd");
  // Asking for a after b starts its count again from this request's 224 bytes.
  EXPECT_EQ(rig.SlotOf("a.gcd")->served, 224u) << "A after B is a new file";
  EXPECT_EQ(rig.SlotOf("b.gcd")->served, 100u);
  EXPECT_TRUE(rig.Shows("0% of  300 bytes")) << "fewer than 257 bytes served show as 0";
}

TEST(FileServer, TheCacheHoldsTwentyFourNamesAndRefusesTheNext) {
  Rig rig;
  for (int i = 0; i < kFileCacheSlots; ++i) {
    // Missing names take their slots too.
    rig.Ask(0, 10, i < 2 ? (i == 0 ? "a.gcd" : "b.gcd") : "missing" + std::to_string(i));
  }
  // The refusal echoes no offset: Answer(5, 0) would carry 00 00 00 05 where this has zeros.
  const Bytes refusal = {0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(rig.Ask(5, 10, "one-more.gcd"), refusal);
  EXPECT_TRUE(rig.Shows("no space in buffer"));
  // Names already held are still served.
  const Bytes a = rig.folder.files["a.gcd"];
  EXPECT_EQ(rig.Ask(0, 4, "a.gcd"), Answer(0, 1000, Bytes(a.begin(), a.begin() + 4)));
}

TEST(FileServer, ATooLargeOrMissingFileHasNoSizeAndNoData) {
  Rig rig;
  // One byte over the limit is too large; exactly the limit is cached.
  rig.folder.files["big.gcd"] = Bytes(kFileCacheLimit + 1, 0x55);
  rig.folder.files["limit.gcd"] = Bytes(kFileCacheLimit, 0x66);
  EXPECT_EQ(rig.Ask(0, 16, "big.gcd"), Answer(0, 0));
  EXPECT_EQ(rig.SlotOf("big.gcd")->status, FileServer::Slot::kTooLarge);
  EXPECT_TRUE(rig.SlotOf("big.gcd")->data.empty());
  EXPECT_TRUE(rig.Shows("no space in buffer"));
  EXPECT_EQ(rig.Ask(0, 16, "gone.gcd"), Answer(0, 0));
  EXPECT_TRUE(rig.Shows("not found"));
  // The size field carries 0x200000, and offset 16 returns one 0x66 byte.
  EXPECT_EQ(rig.Ask(16, 1, "limit.gcd"), Answer(16, uint32_t(kFileCacheLimit), Bytes{0x66}));
}

TEST(FileServer, ANameOfThirtyTwoCharactersWithoutNulIsTakenWhole) {
  Rig rig;
  // 28 characters plus ".gcd" make 32, so the name field has no NUL.
  const std::string name(28, 'n');
  rig.folder.files[name + ".gcd"] = Counting(50);
  EXPECT_EQ(rig.Ask(0, 2, name + ".gcd"), Answer(0, 50, Bytes{3, 10}));
  EXPECT_EQ(rig.folder.asked.back(), name + ".gcd");
}

TEST(FileServer, NamesThatWouldLeaveTheFolderAreAnsweredAsMissingAndNeverOpened) {
  // Each name gets size 0 and never reaches Read. "..a.gcd" stays allowed, since only exact "."
  // and ".." are refused.
  const char* names[] = {"../a.gcd", "/etc/passwd", "sub/a.gcd", "..\\a.gcd", "..",
                         ".",        "\\a.gcd",     "a.gcd/..",  "C:\\a.gcd"};
  for (const char* name : names) {
    Rig rig;
    EXPECT_EQ(rig.Ask(0, 16, name), Answer(0, 0)) << name;
    EXPECT_TRUE(rig.folder.asked.empty()) << name;
    EXPECT_TRUE(rig.Shows("not found")) << name;
  }
  EXPECT_TRUE(StaysInFolder("a.gcd"));
  EXPECT_TRUE(StaysInFolder("..a.gcd"));
}

TEST(FileServer, DropsWhatIsNoReadRequest) {
  Rig rig;
  Bytes request = Request(0, 1, "a.gcd");
  Bytes shorter(request.begin(), request.end() - 1);
  Bytes longer = request;
  longer.push_back(0);
  Bytes other = request;
  other[0] = 0xFE;
  // Requests of 40 bytes, 42 bytes, a first byte of FE and no bytes at all are each dropped
  // without an answer.
  for (const Bytes& r : {shorter, longer, other, Bytes{}}) {
    EXPECT_FALSE(rig.server.Handle(r).has_value());
  }
  EXPECT_TRUE(rig.folder.asked.empty());
}

// Every mark a line gets reaches the console and the logs: a percentage that did not move is not
// written again.
TEST(FileServer, WritesThePercentageOnlyWhenItMoves) {
  struct Marks : StatusListener {
    int marks = 0;
    void OnLine(std::string_view, bool) override {}
    // Only marks are counted; line text is ignored.
    void OnMark(std::string_view, uint8_t) override { ++marks; }
  };
  Rig rig;
  rig.folder.files["many.gcd"] = Counting(100'000);
  Marks marks;
  rig.status.add_listener(&marks);
  // 500 requests of 200 bytes; a mark per request would be 500.
  for (uint32_t offset = 0; offset < 100'000; offset += 200) rig.Ask(offset, 200, "many.gcd");
  rig.status.remove_listener(&marks);
  // One mark for the size plus 101 percentages from 0 to 100 gives 102.
  EXPECT_LE(marks.marks, 102);  // its size, then 0 % .. 100 %
  EXPECT_TRUE(rig.Shows("100% of 100000 bytes"));
}

TEST(FileServer, ShowsTheVersionOfAFileWithAHeader) {
  Rig rig;
  Bytes file = Counting(2000);
  std::array<uint8_t, 64> header{};
  std::string error;
  ASSERT_TRUE(pack::WriteHeader(
      {.format = 5, .type = 193, .version = "1.04", .date = "2026-03-01", .name = "Expander"},
      &header, &error))
      << error;
  // The 64-byte header goes at offset 64 of the file, where the server reads the version from.
  std::copy(header.begin(), header.end(), file.begin() + 64);
  rig.folder.files["exp.gcd"] = file;
  rig.server.Start();  // the size width follows the largest file: 4 digits
  rig.Ask(0, 224, "exp.gcd");
  const std::string line = rig.status.line(rig.status.CurrentLine()).text;
  // rfind at position 0 checks that the line starts with the name, padded to its column, then the
  // version.
  EXPECT_EQ(line.rfind("exp.gcd                            v1.04", 0), 0u) << line;
  EXPECT_TRUE(rig.Shows("2000 bytes"));
  rig.Ask(224, 224, "exp.gcd");
  // 448 of 2000 bytes is 22.4%, shown as 22.
  EXPECT_TRUE(rig.Shows("22% of 2000 bytes"));
}

// A panel that fetches every file and tries every odd request, on the link in-process: each of
// its checks passes, and the server runs until Stop.
TEST(FileServerRun, AnswersASimulatedPanelUntilStop) {
  sim::PanelFolder files = {{"a.gcd", Counting(5000)},
                            {"b.gcd", Counting(300)},
                            {std::string(28, 'x') + ".gcd", Counting(70)},
                            {"big.gcd", Bytes(kFileCacheLimit + 1, 0x11)}};
  MemoryFolder folder;
  // The server's folder gets the same files as the panel, so both agree on names and bytes.
  for (const auto& [name, bytes] : files) folder.files[name] = bytes;
  sim::testing::EngineRig<sim::FilePanel> rig(166, files);
  rig.options.ExpanderRelayPayloadWhole = true;  // the expander relay box is checked
  ASSERT_TRUE(rig.port.RSinit(1, 'N'));
  rig.on_pump = [&] {
    // The StopRequested guard keeps Stop from being requested again on every pump.
    if (rig.device.done() && !rig.state.StopRequested) rig.link.Stop();
  };
  rig.StopAfter(600'000);
  FileServerRun(rig.ctx, folder);
  ASSERT_TRUE(rig.device.done());
  // The extra FF of the CRC-32 replies is off once the run has returned.
  EXPECT_FALSE(rig.state.RelayFF);
  for (const sim::PanelCheck& check : rig.device.checks()) {
    EXPECT_TRUE(check.passed) << check.name << ": " << check.text;
  }
  EXPECT_GT(rig.device.checks().size(), 10u);
}

TEST(SizeWidth, GrowsWithTheLargestFile) {
  const std::pair<uint64_t, int> cases[] = {{0, 3},     {999, 3},    {1000, 4},    {9999, 4},
                                            {10000, 5}, {999999, 6}, {1000000, 7}, {1ull << 40, 7}};
  for (const auto& [largest, width] : cases) EXPECT_EQ(SizeWidth(largest), width) << largest;
}

}  // namespace
}  // namespace isp
