#include <gtest/gtest.h>
#include <poll.h>

#include "transport/hid_event_queue.h"

namespace isp {
namespace {

bool Readable(int fd) {
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(HidEventQueuePosix, DescriptorIsReadableExactlyWhileEventsWait) {
  HidEventQueue queue;
  ASSERT_GE(queue.Fd(), 0);
  EXPECT_FALSE(Readable(queue.Fd()));

  queue.Push(HidEvent::Removal(7));
  queue.Push(HidEvent::ReadError(7));
  EXPECT_TRUE(Readable(queue.Fd()));
  EXPECT_EQ(queue.TakeAll().size(), 2u);
  EXPECT_FALSE(Readable(queue.Fd()));

  // Taking from an empty queue must not swallow the wake-up of a later event.
  EXPECT_TRUE(queue.TakeAll().empty());
  queue.Push(HidEvent::Removal(8));
  EXPECT_TRUE(Readable(queue.Fd()));
  queue.TakeAll();
  EXPECT_FALSE(Readable(queue.Fd()));
}

}  // namespace
}  // namespace isp
