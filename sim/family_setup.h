// What a simulated device of any serial device-type code is: how its application is brought into
// its bootloader, on which lines, how the bootloader makes itself known, its ready banner, its
// faster line, and the bootloader behind all that. ForCode() gives each code's defaults as the
// device family is built; a test changes what it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/entry_exchanges.h"
#include "sim/follow_up_emitter.h"
#include "sim/serial_bootloader.h"
#include "transport/serial_backend.h"

namespace isp::sim {

struct FamilySetup {
  // How the application is brought into the bootloader.
  enum class Entry : uint8_t {
    kNone,         // it is not: the bootloader runs from the start (the bus modules)
    kOperator,     // by the operator (service function, power cycle): the bootloader comes up
                   // `restart_ms` after the line is first opened at the speed of its first sign
    kTrigger,      // by its entry bytes, heard on its application line
    kSealed,       // by the sealed handshake on its application line
    kBusSlot,      // by a call in its slot on the bus
    kUnlock,       // by the CRC-32 unlock challenge; its port goes away while it restarts
    kRestartText,  // by the radio module's restart text; its port goes away while it restarts
  };
  // How the bootloader makes itself known once it runs.
  enum class Boot : uint8_t {
    kPrompt,  // one '?'
    kKeyed,   // eight '?' at `keyed_baud`, the keyed exchange, then '?' at `boot_baud`
    kPlain,   // '?' at `keyed_baud`, the plain entry block, then '?' at `boot_baud`
    kSilent,  // no sign: it waits for the ready request or for commands
  };
  enum class TriggerForm : uint8_t {
    kBytes,           // `trigger` as it comes
    kStuffedCommand,  // `trigger` as the payload of an unscrambled stuffed frame
    kRandomTail,      // `trigger` but its last four bytes: a, b, NOT a, NOT b with b >= 28
  };

  uint16_t code = 0;
  // The code the frames are chosen by: the code, or the stand-in of the bus-or-direct code's
  // direct form, whose frames are those of the plain serial devices.
  uint16_t frame_code = 0;
  Entry entry = Entry::kOperator;
  Boot boot = Boot::kPrompt;
  // The device restarted into its bootloader by itself or by the operator (a re-entry): it comes
  // up once the line is opened at `boot_baud` and prompts there (unless it is silent).
  bool restarted = false;

  // ---- The application ----
  uint32_t app_baud = 115200;
  Parity app_parity = Parity::kNone;
  bool strict_line = true;  // bytes heard on other line settings are mismatches
  // The device can tell the line's parity (a pseudo-terminal cannot: it shows none whatever the
  // tool set, so the device then goes by the speed alone).
  bool parity_visible = true;
  std::vector<uint8_t> trigger{};
  TriggerForm trigger_form = TriggerForm::kBytes;
  int lead_ff = 0;            // FF bytes required right before the trigger
  uint32_t lead_gap_ms = 0;   // quiet required before the trigger's first byte
  uint32_t split_ms = 0;      // quiet required before the trigger's last byte
  // How much shorter than required a pause may look and still count: on a pseudo-terminal the
  // device's clock readings carry the scheduling delays of two processes.
  uint32_t pause_slack_ms = 0;
  uint32_t restart_ms = 300;  // from the entry until the bootloader runs

  // ---- The bootloader's lines ----
  uint32_t keyed_baud = 115200;  // kKeyed and kPlain: the first sign and the exchange
  uint32_t boot_baud = 115200;   // the prompt, the ready banner and the commands
  KeyedExchangeConfig keyed{};
  std::vector<uint8_t> plain_block{};

  // ---- Bus slot ----
  uint8_t slot = 5;
  std::vector<uint8_t> bus_phrase_a{}, bus_phrase_b{}, bus_answer{};

  // ---- Restarts that take the port away (kUnlock, kRestartText, and `port_vanishes`) ----
  bool port_vanishes = false;  // the entry restarts the device as a new USB-serial port
  uint32_t gone_after_ms = 400;
  uint32_t back_after_ms = 3000;
  uint32_t challenge = 0x5EC7A31B;  // kUnlock

  // ---- Ready banner ----
  bool expects_ready = true;  // a ready request comes, answered with the banner
  std::vector<uint8_t> ready_request{};
  bool announces = false;  // the banner follows the first sign, unasked
  std::string banner = "ISP ready";

  // ---- Speed raise ----
  std::vector<uint8_t> raise_command{};  // empty: the device keeps its speed
  uint32_t raised_baud = 0;

  BootloaderSetup bootloader{};
  bool relay_ff = false;  // CRC-32 replies carry the extra FF the tool expects

  // ---- The bootloader's keypad region (empty: none) ----
  // The 8-byte mask its signature read DD reports; a region update (DE and 8 bytes) replaces it.
  std::vector<uint8_t> region_mask{};

  // ---- Its application's services after the update ----
  // Keypads with a factory serial number: the record the application keeps at 4800 baud.
  bool keeps_serial_number = false;
  uint32_t serial_number = 0;
  uint32_t serial_device_value = 0;
  // Devices whose default settings can be restored: the speed at which their application answers
  // the text handshake (0: none).
  uint32_t handshake_baud = 0;

  // ---- Self-programming ----
  // How the bootloader makes itself known, and on which lines.
  struct BootForm {
    Boot boot = Boot::kPrompt;
    uint32_t keyed_baud = 115200;
    uint32_t boot_baud = 115200;
    bool expects_ready = true;
    bool announces = false;
  };
  // Where a self-programming device goes once it has shown the end of its programming.
  enum class AfterProgramming : uint8_t {
    kApplication,  // its application runs: it is entered as at first
    kBootloader,   // its bootloader starts by itself, `sign_to_boot_ms` after the sign
    kPrompted,     // the sign was its bootloader's prompt: it waits there (for the ready request)
    kAnnouncing,   // its bootloader makes itself known each time its port is opened
  };
  // A device that programs itself from the image written into its memory: after a restart
  // command that follows page writes it is busy and deaf to the line, then shows the end as
  // `programming` says (its text, at its speed, `after_ms` after the restart; with no text, the
  // end comes unannounced then, or when its port, gone meanwhile, is back) and goes on in
  // `programmed_form` (the form of its first entry or of a re-entry, as its family continues).
  bool self_programming = false;
  FollowUpEmitter::Plan programming{};
  bool programming_ends = true;  // false: it never finishes
  AfterProgramming after_programming = AfterProgramming::kApplication;
  BootForm programmed_form{};
  uint32_t sign_to_boot_ms = 500;
  // The bootloader it comes back to is sent no restart command: once it has been identified, it
  // starts the new firmware by itself when the port is closed.
  bool leaves_by_itself = false;

  // The device of `code` as its family is built; `restarted` for one that restarted into its
  // bootloader (a re-entry).
  static FamilySetup ForCode(uint16_t code, bool restarted = false);
};

}  // namespace isp::sim
