// The window's whole world for a test: the main window, its dialogs and the window's operator
// over the program's records, with a simulated device (of one type, or a bus line of modules)
// behind the loopback port "COM7" on a virtual clock, the USB HID link over an in-process backend
// where a test plugs its simulated USB devices, and a package file holding the firmwares,
// read as the program reads its own file. Stop is pressed after ten virtual minutes, so no run
// can hang a test. A paced rig lets the tool's waits pass on the machine's clock too, so that the
// window runs at a real line's pace against the same simulated device.
//
// Include this before any Qt header: Qt's `slots` keyword macro would eat the firmware set's
// member of that name.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/command_line.h"
#include "app/run_report.h"
#include "ui/startup.h"
#include "firmware/catalogue.h"
#include "link/engine_context.h"
#include "link/exchange.h"
#include "link/hid_link.h"
#include "procedure/procedure_context.h"
#include "sim/byte_pipe.h"
#include "sim/family_device.h"
#include "sim/loopback_backend.h"
#include "sim/sim_hid_backend.h"
#include "tools/isp-pack/testing/images.h"
#include "tools/isp-pack/testing/package_file.h"
#include "base/clock.h"
#include "transport/serial_port.h"
#include "ui/comm_log.h"
#include "ui/run_journal.h"
#include "ui/testing/status_text.h"

namespace isp::qt_testing {
// Whether the package holds a firmware of `type`: what the HID link offers devices by. Here,
// before Qt's headers.
inline bool PackageHolds(const FirmwareSet& set, uint16_t type) {
  return std::any_of(set.slots.begin(), set.slots.end(),
                     [type](const FirmwareSlot& slot) { return slot.type == type; });
}
}  // namespace isp::qt_testing

// Then the window's.
#include "window/isp_form.h"
#include "window/qt_operator.h"
#include "window/window_screen.h"

namespace isp::qt_testing {

// The start-up's screen without the message loop: a test drives the window itself.
class ScreenWithoutLoop : public WindowScreen {
 public:
  using WindowScreen::WindowScreen;
  void RunMessageLoop() override {}
};

// The virtual clock, whose sleeps also take their time on the machine's clock.
class PacedClock : public Clock {
 public:
  explicit PacedClock(VirtualClock& clock) : clock_(clock) {}
  uint32_t NowMs() override { return clock_.NowMs(); }
  void SleepMs(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    clock_.Advance(ms);
  }

 private:
  VirtualClock& clock_;
};

// The loopback port, whose waits for the device also take on the machine's clock the time they
// took on the virtual one.
class PacedBackend : public SerialBackend {
 public:
  PacedBackend(SerialBackend& inner, VirtualClock& clock) : inner_(inner), clock_(clock) {}
  std::vector<std::string> ListPorts() override { return inner_.ListPorts(); }
  bool Open(const std::string& name, uint32_t baud, Parity parity) override {
    return inner_.Open(name, baud, parity);
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  ReadResult ReadByte(uint8_t* byte) override { return inner_.ReadByte(byte); }
  void Write(std::span<const uint8_t> bytes) override { inner_.Write(bytes); }
  void SetDtr(bool on) override { inner_.SetDtr(on); }
  void SetRts(bool on) override { inner_.SetRts(on); }
  bool GetCts() override { return inner_.GetCts(); }
  bool WaitReadable(uint32_t timeout_ms) override {
    const uint32_t before = clock_.NowMs();
    const bool readable = inner_.WaitReadable(timeout_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(clock_.NowMs() - before));
    return readable;
  }
  uint32_t LastErrorCode() const override { return inner_.LastErrorCode(); }

 private:
  SerialBackend& inner_;
  VirtualClock& clock_;
};

// The folder the package file is written to: the program's folder, where its files are looked
// for. A test that puts files beside the program gives a folder of its own.
struct PackageFolder {
  std::filesystem::path path;
};

// The window's world around a simulated device of any kind, built from `device_args`; the
// package carries `blocks`. The port COM7 comes and goes with the device where it can vanish
// (its PortPresent), and is always listed otherwise.
template <class Device>
struct WindowRigOf {
  static constexpr uint32_t kStart = 1000;
  static constexpr uint32_t kGuardMs = 600'000;

  // `paced`: the tool's waits take their time on the machine's clock too.
  template <class... DeviceArgs>
  WindowRigOf(const std::vector<pack::PackageBlock>& blocks, bool paced,
              DeviceArgs&&... device_args)
      : WindowRigOf(PackageFolder{std::filesystem::temp_directory_path()}, blocks, paced,
                    std::forward<DeviceArgs>(device_args)...) {}
  // The package file in `folder`.
  template <class... DeviceArgs>
  WindowRigOf(const PackageFolder& folder, const std::vector<pack::PackageBlock>& blocks,
              bool paced, DeviceArgs&&... device_args)
      : device(std::forward<DeviceArgs>(device_args)...),
        tool_clock(paced ? static_cast<Clock&>(paced_clock) : clock),
        tool_backend(paced ? static_cast<SerialBackend&>(paced_backend) : backend),
        package(blocks, "isp-window", folder.path) {
    loader.set_source({package.path(), nullptr, false});
    port.add_traffic_observer(&comm_log);
    form.Info1->model().add_listener(&comm_log);
    // As the program does: the run's journal, and the report that says why a run failed.
    port.add_traffic_observer(&journal);
    form.Info1->model().add_listener(&journal);
    ctx.observer = &report;
    form.CreateDialogs(port);
    form.Attach(ctx, &comm_log);
    link.set_hid_link(&hid_link);
    form.AttachUsb(&hid_link, hid_backend.EventFd());
    op.set_unattended([this] { return automation.AutoMode; });  // as the program does
    op.set_on_pump([this] {
      const uint32_t now = clock.NowMs();
      if constexpr (requires(const Device& d) { d.PortPresent(now); }) {
        const bool present = device.PortPresent(now);
        if (!present && !pipe.hung_up()) pipe.HangUp();
        if (present && pipe.hung_up()) pipe.Reconnect();
        backend.set_listed_ports(present ? std::vector<std::string>{"COM7"}
                                         : std::vector<std::string>{});
      }
      if (on_pump) on_pump();
      if (now >= kStart + kGuardMs) link.Stop();
    });
  }
  ~WindowRigOf() {
    form.AttachUsb(nullptr, -1);
    form.Info1->model().remove_listener(&journal);
    form.Info1->model().remove_listener(&comm_log);
    if (report_err != nullptr) std::fclose(report_err);
    std::filesystem::current_path(cwd);
  }

  // The program's start-up with the window, `args` its command line; no message loop.
  int Start(std::vector<std::string> args) {
    const CommandLine command_line = ParseCommandLine(std::move(args));
    ctx.arguments = command_line.args;
    ScreenWithoutLoop screen(form, op, &comm_log);
    return RunStartup(ctx, command_line, package.path(), screen);
  }

  StatusDisplay& status() { return form.Info1->model(); }
  // Whether a line of the status display, its mark included, shows `text`.
  bool Shows(const std::string& text) { return isp::testing::DisplayShows(status(), text); }
  std::string Lines() {
    std::string out;
    for (int i = 1; i <= status().CurrentLine(); ++i) out += status().line(i).text + "\n";
    return out;
  }

  std::filesystem::path cwd = std::filesystem::current_path();
  VirtualClock clock{kStart};
  Device device;
  sim::BytePipe pipe{clock, device};
  sim::LoopbackSerialBackend backend{pipe, "COM7"};
  PacedClock paced_clock{clock};
  PacedBackend paced_backend{backend, clock};
  Clock& tool_clock;                   // the clock of the tool's side
  SerialBackend& tool_backend;         // the port of the tool's side
  pack::testing::PackageFile package;  // the program's own file in these runs
  TispFORM form;
  QtOperator op{form};
  SerialPort port{tool_backend, tool_clock, op};
  LinkState state;
  LinkOptions options;
  RunState run;
  SimHidBackend hid_backend;  // no USB device is plugged unless a test plugs one
  Link link{state, options, port, tool_clock, op, &hid_backend, &form.Info1->model()};
  EngineContext engines{link, state, options, port, tool_clock, op, form.Info1->model(), run};
  FirmwareSet set;
  FirmwareLoader loader{set, {}, op};
  Automation automation;
  PortOptions port_options;
  ProcedureState proc;
  ProcedureContext ctx{engines, set, loader, automation, port_options, proc, {}};
  CommLog comm_log{clock};
  RunJournal journal{clock};
  std::FILE* report_err = std::tmpfile();  // what the report says on standard error
  RunReport report{journal, &comm_log, nullptr, {}, report_err};
  HidLink hid_link{state, options, hid_backend,
                   [this](uint16_t type) { return PackageHolds(set, type); }};
  std::function<void()> on_pump;  // runs at every pump, before the guard's Stop
};

// The window with a device of one type.
struct WindowRig : WindowRigOf<sim::FamilyDevice> {
  // A device of `code` whose memory of `profile` holds `flash`; the package carries `images`
  // (kind 0). `paced`: the tool's waits take their time on the machine's clock too.
  WindowRig(uint16_t code, const std::vector<std::vector<uint8_t>>& images,
            std::vector<uint8_t> flash, int profile, bool paced = false)
      : WindowRigOf(pack::testing::PackageFile::KindZeroBlocks(images), paced,
                    Setup(code, std::move(flash), profile)) {}

  static sim::FamilySetup Setup(uint16_t code, std::vector<uint8_t> flash, int profile) {
    sim::FamilySetup setup = sim::FamilySetup::ForCode(code);
    setup.bootloader.profile = profile;
    setup.bootloader.flash = std::move(flash);
    return setup;
  }
};

}  // namespace isp::qt_testing
