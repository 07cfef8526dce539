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

namespace isp {
namespace {

// The idle step sleeps in Wait: an event pushed from another thread must wake it, and an event
// already waiting must not let it sleep at all.
TEST(HidEventQueue, WaitWakesForAnEventFromAnotherThread) {
  HidEventQueue queue;
  EXPECT_FALSE(queue.Wait(1));
  std::thread pusher([&queue] { queue.Push(HidEvent::Removal(3)); });
  bool woke = false;
  for (int i = 0; i < 1000 && !woke; ++i) woke = queue.Wait(10'000);
  pusher.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(queue.Wait(10'000));  // still waiting: returns at once
  EXPECT_EQ(queue.TakeAll().size(), 1u);
  EXPECT_FALSE(queue.Wait(1));
  // Watching for an event expected soon sees it as well, and one that does not come ends the
  // wait at its time like any other.
  EXPECT_FALSE(queue.Wait(1, /*soon=*/true));
  std::thread replier([&queue] { queue.Push(HidEvent::Input(3, {1})); });
  bool seen = false;
  for (int i = 0; i < 1000 && !seen; ++i) seen = queue.Wait(10'000, /*soon=*/true);
  replier.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(queue.TakeAll().size(), 1u);
}

}  // namespace
}  // namespace isp
