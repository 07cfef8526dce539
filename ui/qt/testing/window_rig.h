// The window's whole world for a test: the main window, its dialogs and the window's operator
// over the program's records, with a simulated device of one type behind the loopback port "COM7"
// on a virtual clock, and a package file holding the firmwares, read as the program reads its own
// file. Stop is pressed after ten virtual minutes, so no run can hang a test.
//
// Include this before any Qt header: Qt's `slots` keyword macro would eat the firmware set's
// member of that name.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/startup.h"
#include "firmware/catalogue.h"
#include "link/engine_context.h"
#include "link/exchange.h"
#include "procedure/procedure_context.h"
#include "sim/byte_pipe.h"
#include "sim/family_device.h"
#include "sim/loopback_backend.h"
#include "tools/isp-pack/package_writer.h"
#include "tools/isp-pack/testing/images.h"
#include "transport/clock.h"
#include "transport/serial_port.h"
#include "ui/status_fan_out.h"
// Then the window's.
#include "ui/qt/isp_form.h"
#include "ui/qt/qt_operator.h"
#include "ui/qt/window_screen.h"

namespace isp::qt_testing {

// The start-up's screen without the message loop: a test drives the window itself.
class ScreenWithoutLoop : public WindowScreen {
 public:
  using WindowScreen::WindowScreen;
  void RunMessageLoop() override {}
};

struct WindowRig {
  static constexpr uint32_t kStart = 1000;
  static constexpr uint32_t kGuardMs = 600'000;

  // A device of `code` whose memory of `profile` holds `flash`; the package carries `images`.
  WindowRig(uint16_t code, const std::vector<std::vector<uint8_t>>& images,
            std::vector<uint8_t> flash, int profile)
      : device(Setup(code, std::move(flash), profile)) {
    std::vector<pack::PackageBlock> blocks;
    for (const auto& image : images) blocks.push_back({0, image});
    std::vector<uint8_t> package;
    std::string error;
    package_ok = pack::BuildPackage({}, blocks, &package, &error);
    package_path = (std::filesystem::temp_directory_path() /
                    ("isp-window-" + std::to_string(::getpid()) + "-" + std::to_string(++Count())))
                       .string();
    std::ofstream(package_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    loader.set_source({package_path, nullptr, false});
    form.Info1->model().set_listener(&listeners);
    form.CreateDialogs(port);
    form.Attach(ctx, nullptr);
    op.set_on_pump([this] {
      const uint32_t now = clock.NowMs();
      const bool present = device.PortPresent(now);
      if (!present && !pipe.hung_up()) pipe.HangUp();
      if (present && pipe.hung_up()) pipe.Reconnect();
      backend.set_listed_ports(present ? std::vector<std::string>{"COM7"}
                                       : std::vector<std::string>{});
      if (on_pump) on_pump();
      if (now >= kStart + kGuardMs) link.Stop();
    });
  }
  ~WindowRig() {
    form.Info1->model().set_listener(nullptr);
    std::filesystem::current_path(cwd);
    std::filesystem::remove(package_path);
  }

  // The program's start-up with the window, `args` its command line; no message loop.
  int Start(std::vector<std::string> args) {
    const CommandLine command_line = ParseCommandLine(std::move(args));
    ctx.arguments = command_line.args;
    ScreenWithoutLoop screen(form, op, listeners, nullptr);
    return RunStartup(ctx, command_line, package_path, screen);
  }

  StatusDisplay& status() { return form.Info1->model(); }
  // Whether a line of the status display, its mark included, shows `text`.
  bool Shows(const std::string& text) {
    for (int i = 1; i <= status().CurrentLine(); ++i) {
      if (status().line(i).text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string Lines() {
    std::string out;
    for (int i = 1; i <= status().CurrentLine(); ++i) out += status().line(i).text + "\n";
    return out;
  }

  static sim::FamilySetup Setup(uint16_t code, std::vector<uint8_t> flash, int profile) {
    sim::FamilySetup setup = sim::FamilySetup::ForCode(code);
    setup.bootloader.profile = profile;
    setup.bootloader.flash = std::move(flash);
    return setup;
  }
  static int& Count() {
    static int n = 0;
    return n;
  }

  std::filesystem::path cwd = std::filesystem::current_path();
  VirtualClock clock{kStart};
  sim::FamilyDevice device;
  sim::BytePipe pipe{clock, device};
  sim::LoopbackSerialBackend backend{pipe, "COM7"};
  TispFORM form;
  QtOperator op{form};
  SerialPort port{backend, clock, op};
  LinkState state;
  LinkOptions options;
  RunState run;
  Link link{state, options, port, clock, op, nullptr, &form.Info1->model()};
  EngineContext engines{link, state, options, port, clock, op, form.Info1->model(), run};
  FirmwareSet set;
  FirmwareLoader loader{set, {}, op};
  Automation automation;
  PortOptions port_options;
  ProcedureState proc;
  ProcedureContext ctx{engines, set, loader, automation, port_options, proc, {}};
  StatusFanOut listeners;
  std::function<void()> on_pump;  // runs at every pump, before the guard's Stop
  std::string package_path;
  bool package_ok = false;
};

}  // namespace isp::qt_testing
