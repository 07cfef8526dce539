#include "sim/bus_collisions.h"

#include <gtest/gtest.h>

namespace isp::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kByteUs = 260;  // 38400 bps

// Overlapping answers of different modules: the garbage lasts as long as they do together and
// holds no byte that could start a bus frame, whatever the answers were.
TEST(MergeOnLine, OverlappingAnswersBecomeGarbageThatStartsNoFrame) {
  struct Case {
    const char* what;
    std::vector<LineChunk> chunks;
    size_t length;  // of the garbage
  };
  const Bytes frame = {0xFF, 0xFF, 0x00, 0x05, 0x03, 0xFF, 0x00, '+', 0x12, 0x34};
  const Case cases[] = {
      {"equal answers at once", {{0, 0, frame}, {1, 0, frame}}, 10},
      {"one byte apart", {{0, 0, frame}, {1, kByteUs, frame}}, 11},
      {"answers that mix into FF and 'S'",
       {{0, 0, {0xFF, 'S', 0x00}}, {1, 0, {0x00, 0x00, 0xFF}}},
       3},
      {"a short one inside a long one", {{0, 0, frame}, {1, 3 * kByteUs, {'S', 0x80}}}, 10},
      {"three in a chain", {{0, 0, {1, 2}}, {1, kByteUs, {3, 4}}, {2, 2 * kByteUs, {5, 6}}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int collisions = 0;
    const DeviceReply line = MergeOnLine(c.chunks, kByteUs, &collisions);
    EXPECT_EQ(collisions, 1);
    EXPECT_TRUE(line.later.empty());
    EXPECT_EQ(line.delay_ms, 0u);
    ASSERT_EQ(line.bytes.size(), c.length);
    for (uint8_t b : line.bytes) {
      EXPECT_NE(b, 0xFF);
      EXPECT_NE(b, 'S');
    }
  }
}

TEST(MergeOnLine, AnswersApartOrFromOneModulePassAsTheyAre) {
  int collisions = 0;
  const DeviceReply apart =
      MergeOnLine({{1, 5000, {4, 5}}, {0, 0, {1, 2, 3}}}, kByteUs, &collisions);
  EXPECT_EQ(collisions, 0);
  EXPECT_EQ(apart.bytes, (Bytes{1, 2, 3}));
  ASSERT_EQ(apart.later.size(), 1u);
  EXPECT_EQ(apart.later[0].delay_ms, 5u);
  EXPECT_EQ(apart.later[0].bytes, (Bytes{4, 5}));

  // One module's answer and what it sends later, even where their times overlap.
  const DeviceReply own = MergeOnLine({{3, 0, {1, 2, 3}}, {3, kByteUs, {4}}}, kByteUs, &collisions);
  EXPECT_EQ(collisions, 0);
  EXPECT_EQ(own.bytes, (Bytes{1, 2, 3, 4}));
}

}  // namespace
}  // namespace isp::sim
