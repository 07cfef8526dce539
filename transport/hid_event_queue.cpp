#include "transport/hid_event_queue.h"

#include <chrono>
#include <utility>

namespace isp {

HidEventQueue::HidEventQueue() { OpenWake(); }

HidEventQueue::~HidEventQueue() { CloseWake(); }

// The wake-up is raised with the first waiting event and lowered with the last taken, both under
// the lock, so it tells exactly whether events wait.
void HidEventQueue::Push(HidEvent event) {
  std::lock_guard lock(mutex_);
  if (events_.empty()) RaiseWake();
  events_.push_back(std::move(event));
  arrived_.notify_all();
}

bool HidEventQueue::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return !events_.empty(); });
}

std::vector<HidEvent> HidEventQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return {};
  std::vector<HidEvent> taken(std::make_move_iterator(events_.begin()),
                              std::make_move_iterator(events_.end()));
  events_.clear();
  LowerWake();
  return taken;
}

}  // namespace isp
