#include "firmware/markers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace isp {
namespace {

TEST(BlockMarkers, AreThePrimesFrom167To251) {
  // Kept as ints so that this test program does not hold the marker bytes itself.
  const int primes[16] = {167, 173, 179, 181, 191, 193, 197, 199,
                          211, 223, 227, 229, 233, 239, 241, 251};
  const auto& m = BlockMarkers();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(m[0][i], primes[i]) << i;
    if (i < 15) {
      EXPECT_EQ(m[1][i], primes[15 - i]) << i;
      EXPECT_EQ(m[2][i], primes[15 - i]) << i;
    }
  }
  EXPECT_EQ(m[1][15], 1);
  EXPECT_EQ(m[2][15], 2);
}

// The program scans its own file for blocks: a marker in its code or data would be read as a
// firmware block. ISP_SCAN_EXECUTABLES names the built programs, separated by commas.
TEST(NoMarkerInExecutables, NoBuiltProgramHoldsAMarker) {
  const char* list = std::getenv("ISP_SCAN_EXECUTABLES");
  if (list == nullptr) GTEST_SKIP() << "ISP_SCAN_EXECUTABLES is not set";
  std::stringstream paths(list);
  std::string path;
  int scanned = 0;
  while (std::getline(paths, path, ',')) {
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0u) << path;
    for (int kind = 0; kind < kBlockKinds; ++kind) {
      const Marker& m = BlockMarkers()[kind];
      EXPECT_EQ(std::search(bytes.begin(), bytes.end(), m.begin(), m.end()), bytes.end())
          << path << " holds the marker of kind " << kind;
    }
    ++scanned;
  }
  EXPECT_GT(scanned, 0);
}

}  // namespace
}  // namespace isp
