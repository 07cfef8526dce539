// The hand-over of HID events from the backend's reader and plug-watching threads to the thread
// that runs the procedure. Pushing is safe from any thread; a descriptor is readable exactly while
// events wait, so an idle step can sleep on it instead of polling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "transport/hid_backend.h"

namespace isp {

class HidEventQueue {
 public:
  HidEventQueue();
  ~HidEventQueue();
  HidEventQueue(const HidEventQueue&) = delete;
  HidEventQueue& operator=(const HidEventQueue&) = delete;

  void Push(HidEvent event);
  // Every waiting event, oldest first; the descriptor is no longer readable afterwards.
  std::vector<HidEvent> TakeAll();
  // Blocks until an event waits or `timeout_ms` pass; true when an event waits. With `soon` an
  // event is expected shortly: the queue is watched for a short while before the thread sleeps.
  bool Wait(uint32_t timeout_ms, bool soon = false);
  // Readable while events wait; -1 where the platform gives none (Windows).
  int Fd() const { return wake_read_; }

 private:
  // The wake-up descriptor pair, per platform.
  void OpenWake();
  void CloseWake();
  void RaiseWake();
  void LowerWake();

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::atomic<bool> waiting_{false};  // events wait: read without the lock by the watching wait
  std::deque<HidEvent> events_;
  int wake_read_ = -1;
  int wake_write_ = -1;
};

// A backend whose threads hand their events over through one queue: the procedure's side of the
// seam (take, wait, the descriptor) written once.
class QueuedHidBackend : public HidBackend {
 public:
  std::vector<HidEvent> TakeEvents() override { return queue_.TakeAll(); }
  bool WaitForEvents(uint32_t timeout_ms, bool reply_due) override {
    queue_.Wait(timeout_ms, reply_due);
    return true;
  }
  int EventFd() const override { return queue_.Fd(); }

 protected:
  HidEventQueue queue_;
};

}  // namespace isp
