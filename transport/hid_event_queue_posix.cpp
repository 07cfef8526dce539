// The wake-up of the HID event queue on POSIX: a non-blocking pipe holding one byte while events
// wait.
#include <fcntl.h>
#include <unistd.h>

#include "transport/hid_event_queue.h"

namespace isp {

void HidEventQueue::OpenWake() {
  int fds[2];
  if (pipe(fds) != 0) return;  // no wake-up: the idle step still takes events at its pace
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  wake_read_ = fds[0];
  wake_write_ = fds[1];
}

void HidEventQueue::CloseWake() {
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
  wake_read_ = wake_write_ = -1;
}

void HidEventQueue::RaiseWake() {
  if (wake_write_ < 0) return;
  const char one = 1;
  [[maybe_unused]] ssize_t n = write(wake_write_, &one, 1);
}

void HidEventQueue::LowerWake() {
  if (wake_read_ < 0) return;
  char byte;
  [[maybe_unused]] ssize_t n = read(wake_read_, &byte, 1);
}

}  // namespace isp
