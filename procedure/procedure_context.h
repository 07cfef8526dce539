// What the programming procedure works with: the engines' context, the firmware set and its
// loader, the automation flags of the command line, the link options of the port dialog, and the
// run state, by the names the system uses for them. One of each lives for the whole program;
// a test builds a fresh set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/catalogue.h"
#include "expanders/expander_table.h"
#include "firmware/version_header.h"
#include "link/engine_context.h"

namespace isp {

// Set from the command line at start-up.
struct Automation {
  bool AutoMode = false;      // the run started from the command line and must not wait for anyone
  bool FullAutoMode = false;  // the application ends by itself after the run
  bool AutoDefaults = false;  // the run also restores the device's default settings
  // The bound of an unattended run's otherwise unlimited waits (--wait-limit); 0 for none.
  uint32_t WaitLimitMs = 120'000;
  // The link counts as chosen in the port dialog although none was shown (--bus): a bus module
  // is served by the bus run, not as a single device.
  bool BusLink = false;
  // The run is the expander file server (--file-server), as if its box were checked.
  bool FileServer = false;
  // The device is reached over USB where it could be either way (--usb): no port dialog.
  bool UsbLink = false;
};

// The link options of the port dialog and the main window's boxes that a run reads. The dialog
// keeps them from run to run; `ChoosePort` sets which are offered.
struct PortOptions {
  bool CBslow = false;              // "&Slow mode"
  bool CBrst = false;               // "&Restart": the device is restarted by the operator
  bool CBrs485 = false;             // "Us&e RS-485"
  bool CBdirectRS = false;          // "&Direct connection"
  bool CBkorvex2expanders = false;  // the expander file server
  bool slow_visible = false, rst_visible = false, rs485_visible = false;
  bool direct_visible = false, expanders_visible = false;
  bool CBman = false;         // main window: choose the firmware by hand
  uint8_t CardAddress = 255;  // the card address remembered from the last choice (255: auto)
};

// The low byte of the process exit code.
enum ExitResult : int {
  kExitNoFirmware = 1,
  kExitPortNotOpened = 2,
  kExitNotIdentified = 3,
  kExitNotUpdated = 4,
  kExitSameVersion = 5,
  kExitUpdated = 6,
};

// The run state of the programming procedure. The first block lives as long as the program; the
// run-local block is reset at the start of every run.
struct ProcedureState {
  bool DeviceReached = false;   // the device answered in ISP mode during this run
  bool EntryPromptDue = false;  // the operator still has to be told how to start ISP mode
  int SerialChosen = 0;         // 0 none yet, 1 port dialog accepted, 2 code 159 on a COM port
  bool SelfProgramming = false;  // the device programs itself after its restart
  bool FollowUpPass = false;     // this pass is the wait after such a restart
  uint16_t BusCursor = 0xFFFF;   // 0xFFFF in a single-device run
  uint16_t ChosenBlock = 0;      // the firmware chosen by the operator, 0 = none
  std::array<bool, 11> AnswerMemory{};  // remembered answers of one run's confirmations
  bool AutoDone = false;  // a successful automatic run ended: the application ends
  int ExitCode = 0;       // the process exit code: low byte ExitResult, high byte RegionCode
  std::array<uint8_t, 4> EntryRandom{};  // codes 6 and 57: a, b, NOT a, NOT b for the phrase

  // ---- run-local ----
  bool LoadFirmware = true;    // load the firmware at FIRMWARE CHOICE (not for a companion)
  bool CompanionPass = false;  // the run goes on with the companion firmware of the device
  bool Programmed = false;     // firmware was written and verified in this run
  bool SuccessDeferred = false;  // the success line waits for the serial number
  bool ForcedRestart = false;    // a second pass with restart entry was asked for
  bool Failure = false;          // the port dialog was cancelled or chose nothing
  uint8_t EntryRetries = 0;      // entries of code 199 without RS-485
  int ModuleCount = 1;           // 2 for a two-module device ("1/2", "2/2")
  // Modules served one after the other, each from its identification on: 2 for a panel that
  // reports code 166 or 167 when its block-kind-2 image describes two devices (module m takes
  // device m of the image and is reached through relay m), else 1.
  int MultiModules = 1;
  int CurrentModule = 0;       // 0 for the first module, 1 for the second
  bool ModuleLeftOut = false;  // a later module was not written: the run is no success
  std::string IspModuleVersion = "000";  // three characters from the identification reply
  uint8_t IspModuleInfo = 0;             // the ISP module information byte
  uint16_t HardwareType = 0;             // the device-type code the bootloader reported
  VersionText HardwareVersion;           // the firmware version read from the hardware
  bool Downgrade = false;
  // Erase, blank check, write, verify and restart are under way: a Stop from outside the window
  // (a signal) waits until they are done, so that it never leaves the device half-written.
  bool WritePhases = false;
};

class RunObserver;

// The programming procedure's whole world. Everything is owned elsewhere (by `main`, or by a
// test) and lives as long as the context.
struct ProcedureContext {
  EngineContext& e;  // link, link state, link options, port, clock, operator, status, run
  FirmwareSet& set;
  FirmwareLoader& loader;
  Automation& automation;
  PortOptions& port_options;
  ProcedureState& proc;
  std::vector<std::string> arguments;  // the command line after the program path
  RunObserver* observer = nullptr;     // hears each Program command begin and end; may be null
  ExpanderState bus{};                 // the modules of an RS-485 bus, found once per run

  // The record of the device type in use.
  const DeviceRecord& device() const { return e.device(); }

  // The exit code with `result` in its low byte; 5 and 6 carry RegionCode in the high byte.
  void SetExit(ExitResult result) {
    proc.ExitCode = (result == kExitSameVersion || result == kExitUpdated)
                        ? int(e.run.RegionCode & 0xFF) * 256 + result
                        : int(result);
  }
  int ExitLow() const { return proc.ExitCode & 0xFF; }
};

}  // namespace isp
