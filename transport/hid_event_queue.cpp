#include "transport/hid_event_queue.h"

#include <chrono>
#include <thread>
#include <utility>

namespace isp {
namespace {

// How long a wait that expects an event soon watches the queue before it sleeps.
constexpr auto kWatchBeforeSleeping = std::chrono::microseconds(300);

}  // namespace

HidEventQueue::HidEventQueue() { OpenWake(); }

HidEventQueue::~HidEventQueue() { CloseWake(); }

// The wake-up is raised with the first waiting event and lowered with the last taken, both under
// the lock, so it tells exactly whether events wait.
void HidEventQueue::Push(HidEvent event) {
  std::lock_guard lock(mutex_);
  if (events_.empty()) RaiseWake();
  events_.push_back(std::move(event));
  waiting_.store(true, std::memory_order_release);
  arrived_.notify_all();
}

bool HidEventQueue::Wait(uint32_t timeout_ms, bool soon) {
  if (soon) {
    // A reply comes within tens of microseconds when the device is quick; sleeping on the
    // condition would cost a wake-up as long as that.
    const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
    while (std::chrono::steady_clock::now() < until) {
      if (waiting_.load(std::memory_order_acquire)) return true;
      std::this_thread::yield();
    }
  }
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
  waiting_.store(false, std::memory_order_release);
  LowerWake();
  return taken;
}

}  // namespace isp
