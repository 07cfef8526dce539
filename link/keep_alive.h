// The keep-alive of a device that waits in its bootloader while the operator answers: the window's
// 100 ms timer calls KeepAliveTick; after 4.5 s without a command sent (5 s for the CRC-32 panels,
// 60 s before their first) the device gets "Y" and its answer is read and dropped for 80 ms.
// LinkState::KeepAliveCounter is 0 while the keep-alive is off; every command sent puts a non-zero
// counter back to 1, so the keep-alive only fills silences.
#pragma once

#include "link/engine_context.h"

namespace isp {

// The 100 ms timer's step. Does nothing while the counter is 0 or while a keep-alive is being sent
// (the drain pumps events, in which the timer may fire again).
void KeepAliveTick(EngineContext& e);

// Arms the keep-alive for as long as it lives: a question asked with the device in its
// bootloader. The counter is 0 again afterwards.
class KeepAliveWhileAsking {
 public:
  explicit KeepAliveWhileAsking(LinkState& state) : state_(state) { state_.KeepAliveCounter = 1; }
  ~KeepAliveWhileAsking() { state_.KeepAliveCounter = 0; }
  KeepAliveWhileAsking(const KeepAliveWhileAsking&) = delete;
  KeepAliveWhileAsking& operator=(const KeepAliveWhileAsking&) = delete;

 private:
  LinkState& state_;
};

}  // namespace isp
