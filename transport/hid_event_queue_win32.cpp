// The HID event queue on Windows has no descriptor to wait on: the idle step takes the events at
// its own pace.
#include "transport/hid_event_queue.h"

namespace isp {

void HidEventQueue::OpenWake() {}
void HidEventQueue::CloseWake() {}
void HidEventQueue::RaiseWake() {}
void HidEventQueue::LowerWake() {}

}  // namespace isp
