#include "transport/hid_event_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace isp {
namespace {

TEST(HidEventQueue, KeepsEachThreadsOrderAndLosesNothing) {
  HidEventQueue queue;
  constexpr int kPerThread = 2000;
  auto producer = [&queue](uint64_t id) {
    for (int i = 0; i < kPerThread; ++i) queue.Push(HidEvent::Input(id, {1, uint8_t(i)}));
  };
  std::thread a(producer, 1);
  std::thread b(producer, 2);

  int next[3] = {0, 0, 0};
  while (next[1] < kPerThread || next[2] < kPerThread) {
    for (const HidEvent& e : queue.TakeAll()) {
      ASSERT_TRUE(e.id == 1 || e.id == 2);
      ASSERT_EQ(e.report[1], uint8_t(next[e.id])) << "device " << e.id;
      ++next[e.id];
    }
  }
  a.join();
  b.join();
  EXPECT_TRUE(queue.TakeAll().empty());
}

}  // namespace
}  // namespace isp
