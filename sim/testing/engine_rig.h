// A bootloader engine's whole world for a test: a simulated device behind a byte pipe and the
// loopback port "COM7", the serial port, the link, a status display, the run state and the
// engine context, all on one virtual clock. The port is selected but not opened.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "link/engine_context.h"
#include "link/exchange.h"
#include "sim/byte_pipe.h"
#include "sim/loopback_backend.h"
#include "sim/sim_hid_backend.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/scripted_operator.h"
#include "base/status_display.h"

namespace isp::sim::testing {

template <class Device>
struct EngineRig {
  static constexpr uint32_t kStart = 1000;

  // `code` is the device-type code in use; `device_args` build the device.
  template <class... Args>
  explicit EngineRig(uint16_t code, Args&&... device_args)
      : device(std::forward<Args>(device_args)...),
        pipe(clock, device),
        backend(pipe, "COM7"),
        port(backend, clock, op),
        link(state, options, port, clock, op, &hid_backend, &status),
        ctx{link, state, options, port, clock, op, status, run} {
    port.SelectedPort = "COM7";
    state.DeviceTypeCode = code;
    status.ZQclear();
    op.on_pump = [this] {
      if (on_pump) on_pump();
      if (stop_at_ != 0 && clock.NowMs() >= stop_at_) link.Stop();
    };
  }

  // Presses Stop once `ms` of virtual time have passed: ends the waits that only Stop ends, and
  // keeps a broken engine from hanging the test.
  void StopAfter(uint32_t ms) { stop_at_ = clock.NowMs() + ms; }
  uint32_t Elapsed() { return clock.NowMs() - kStart; }

  VirtualClock clock{kStart};
  Device device;
  BytePipe pipe;
  LoopbackSerialBackend backend;
  ScriptedOperator op;
  LinkState state;
  LinkOptions options{.LinkChoice = 1};
  SerialPort port;
  SimHidBackend hid_backend;  // no USB device is plugged unless a test plugs one
  StatusDisplay status;
  RunState run;
  Link link;
  EngineContext ctx;
  std::function<void()> on_pump;  // runs at every pump, before the Stop check

 private:
  uint32_t stop_at_ = 0;
};

}  // namespace isp::sim::testing
