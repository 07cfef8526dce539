// What the system knows of one device type, resolved once from the lists of
// firmware/device_sets.h and read by the phases by name: how its link frames and waits, how it
// enters its bootloader, how it restarts, how its memory is written, how the wait after its
// restart sees it done, how it is served over USB, which service steps follow, what the port
// dialog offers for it, and what the version decision and the bus run need of it.
//
// A few facts depend on an option as well as the type (the bus-or-direct type and the RS-485 box,
// the USB-or-serial type and the port chosen, the "RK" kind and the direct connection): the record
// names the type, and the phase that knows the option decides.
#pragma once

#include <cstdint>

#include "link/frame_kind.h"

namespace isp {

// How a device is brought from its application into its bootloader: one value for each row of
// the entry table, in table order.
enum class EntryStyle : uint8_t {
  kNone,  // no entry sequence: served over USB, a bus module, or a type the system does not know
  kSealedKeyed,
  kBlock12Keyed,
  kPhraseKeyedChecked,
  kPhraseKeyed,
  kBlock4Keyed,
  kBlock24Keyed,
  kBlockReopen,
  kDirectBlockKeyed,
  kSlowKeyed,
  kSlowPlain,
  kKeyedAfter9600Open,
  kKeyedAt9600,
  kKeyedBase57600,
  kFastKeyed,
  kCyclingWithParameter,
  kCyclingWithWord,
  kFixedPhrase,
  kMidTable,
  kSlowTable,
  kFastTable,
  kBusSlot14,
  kBusSlot15,
  kBusSlot16,
  kBusSlot20,
  kBusSlot59,
  kBusSlot60,
  kBusSlot227,
  kUnlockChallenge,
  kRadioRelay,
  kPowerCycleIdentify,
  kWithoutSequence,  // a ready request only
  kServicePromptAt115200,
  kServicePromptAt38400,
  kServicePromptAt9600,
  kPlainPromptAt38400,
  kPhrasePromptAt38400,
  kPhrasePromptAt9600,
  kRandomPhrasePrompt,
  kSplitPhrasePrompt,
  kPhrasePromptAt4800,
  kDoubleFfAt1200,
  kDoubleFfKeyedAt9600,
  kDoubleFfKeyedAfterPreBlock,
  kDoubleFfKeyedFast,
  kFfTrainAt115200,
  kFfTrainAt9600,
  kVariantBlockThenFf,
  kBlockThenFf,
  kRkBlockReopen,
  kHexTextRequest,
  kPhraseReopenFrom57600,
  kPhraseReopenFrom19200,
  kFastPhrase,
  kAnnounceBlock,
  kRequest9At4800,
  kRequest7Reopen,
  kModemLine,
  kCommandPrompt,
  kSplitBlockPrompt,
  kBlockAt57600,
  kRestartBlock,
};
inline constexpr int kEntryStyles = int(EntryStyle::kRestartBlock) + 1;

// Whether a ready banner is awaited after the entry.
enum class BannerAwaited : uint8_t { kAlways, kFirstEntryOnly, kNever };

// What the operator is told before the first entry, ahead of "Starting ISP mode".
enum class FirstInstruction : uint8_t {
  kNone,
  kPowerCycle,
  kServiceFunctions11To15,
  kServiceFunction244,
  kServiceFunction09,
};

// The line before an entry under IspReentry while the operator still has to be told.
enum class ReentryPrompt : uint8_t { kWaitingForIspMode, kStartingIspMode, kNone, kPowerCycle };

// How the wait after a self-programming device's restart sees it done.
enum class FollowUpSignal : uint8_t {
  kPortPresence,     // its serial port is there again and opens
  kRunText,          // "run" at the end of what it sends
  kPrompt,           // "?" at the end of what it sends
  kHidText,          // a USB device's text, then its leaving and coming back
  kHidReturn,        // a USB device leaves and comes back
  kReadyReentryOff,  // "rdy"; the next entry is a first one
  kReadyReentryOn,   // "rdy"; the next entry is a re-entry
  kHidStatus,        // a module behind its USB host answers the status request the same, thrice
};

// Where the run goes once that wait is done.
enum class FollowUpThen : uint8_t { kReenter, kChecksAfterEntry, kNextDevice };

// The wait between the marks of a blank check.
enum class BlankCheckWait : uint8_t { kNormal, kSlow, kSlowest };

struct DeviceRecord {
  uint16_t code = 0;

  // Types whose part is decided with an option.
  bool bus_or_direct = false;  // a bus module on RS-485, else a device spoken to directly
  bool usb_or_serial = false;  // served over USB, or over a COM port when one is chosen
  // The CRC-32 panels that serve expander modules and their files.
  bool expander_panel = false;

  struct Link {
    FrameKind frame_kind = FrameKind::kStuffed;  // the "RK" kind whatever the direct connection
    bool word_sum_deframed = false;              // replies of the word-sum kind are de-framed
    bool s_short_header = false;                 // 'S' frames always carry the short header
    bool rk_type_one = false;                    // "RK" frames carry type byte 1 (else 3)
    bool hid = false;                // the USB HID link carries the exchange (no COM port chosen)
    bool hid_report_stream = false;  // streams its HID reports
    bool hid_e1_prefix = false;      // its stuffed HID stream opens with E1
    bool scrambles = false;          // scrambles its link after a session start
    bool session_phrase_pause = false;    // pauses after each session-start phrase
    bool nudged_after_silence = false;    // sent A4 after a silent identification window
    bool ack_waits_by_sub_mode = false;   // long acknowledged waits go by the CRC-32 sub-mode
    bool ack_short_long_wait = false;     // long acknowledged waits last a few seconds only
    bool slow_keep_alive = false;         // the keep-alive of the CRC-32 panels
    bool entry_paused = false;            // a pause between wake-up and table entry phrase
    uint16_t reported_type_taken_as = 0;  // a reported code taken for another one; 0 for none
  } link;

  struct Options {
    bool skipped = false;           // the option engine leaves the device alone
    bool not_six_byte = false;      // outside the six-byte kind although its profile is in it
    bool not_acknowledged = false;  // outside the acknowledged kind likewise
    bool unanswering = false;       // its option registers never answer their read
  } options;

  struct Entry {
    EntryStyle style = EntryStyle::kNone;
    bool random_phrase = false;            // its phrase ends with the run's random bytes
    bool without_sequence_on_bus = false;  // a bus module on a COM port: the bus run takes over
    bool replugs_as_new_port = false;      // restarts as a USB-serial device: the port comes back
    bool replug_by_hand = false;           // ... only when the operator pulls the cable
    BannerAwaited banner = BannerAwaited::kAlways;
    bool banner_announced = false;        // announces its banner unasked
    bool banner_dashed = false;           // answers with the dashed banner
    bool card_address_in_status = false;  // the banner's status names the card address
    FirstInstruction first_instruction = FirstInstruction::kNone;
    bool line_checking = false;  // the first pass says the line is being checked
    ReentryPrompt reentry_prompt = ReentryPrompt::kWaitingForIspMode;
    uint32_t speed_raise_baud = 0;   // the speed the line is raised to after the entry; 0: none
    bool full_auto_reentry = false;  // a fully automatic run restarts it into its bootloader
  } entry;

  struct Restart {
    bool only = false;                 // restarts into its bootloader; never sent an entry phrase
    bool programs_itself = false;      // programs itself from the written image after its restart
    bool none_in_follow_up = false;    // no restart command in its follow-up pass
    bool port_kept = false;            // its port stays open after the restart
    bool quiet_after = false;          // needs a quiet line after its restart
    bool second_hid_restart = false;   // a module behind its USB host: the host is restarted too
    bool usb_kept = false;             // stays attached to the USB link after its restart
    bool by_own_command = false;       // restarted by a restart command of its own
    bool window_stays_usable = false;  // its attempts leave the whole window usable
  } restart;

  struct Memory {
    bool writes_to_memory = false;    // "Writing to memory"; verified by page checks with 'C'
    bool own_unlock_pair = false;     // unlocked by its own key pair
    bool first_unlock_pair = false;   // unlocked by the first pair whatever its profile
    bool first_pair_skipped = false;  // never sent the first pair
    bool flash_mode = false;          // switches its flash into programming mode and back
    bool erase_skipped = false;       // erases while it is written: no erase, no blank check
    bool every_page_written = false;  // blank pages are sent too
    bool unverified = false;          // not read back after it was written
    BlankCheckWait blank_check_wait = BlankCheckWait::kNormal;
    bool closing_two_skipped = false;  // not sent the closing command "2"
    bool checks_from_page_24 = false;  // its page checks start at page 24 whatever its profile
    bool page_127_matches = false;     // page 127 always matches when comparing
    bool three_header_pages = false;   // its first image device writes three header pages
    bool multi_module_panel = false;   // reported by a panel that serves its modules in turn
  } memory;

  struct FollowUp {
    bool no_wait = false;  // a self-programming device whose pass needs no wait of its own
    uint32_t baud = 0;     // the speed the port is opened at; 0 leaves it as it is
    uint32_t limit_ms = 75000;
    FollowUpSignal signal = FollowUpSignal::kPortPresence;
    bool reopen_if_unchanged = false;  // the port found open as it was is opened again
    FollowUpThen then = FollowUpThen::kReenter;
  } follow_up;

  struct Usb {
    bool family = false;                     // served over USB HID (unless given a COM port)
    bool panel_product = false;              // a panel whose firmwares alone decide the IDs offered
    bool companion_product = false;          // offered whenever its firmware is there
    bool companion_host = false;             // its companions are all offered, its own ID is not
    bool empty_command_first = false;        // first gets an empty command, marked with FF FF
    bool self_down_wait = false;             // the follow-up first waits for it to leave the bus
    uint32_t self_programming_limit_ms = 0;  // the follow-up waits for it to program itself
  } usb;

  struct Service {
    bool defaults_group = false;       // its default settings can be restored
    bool serial_number_group = false;  // its factory serial number is read and written
    bool keypad_region = false;        // a keypad with a region mask
    bool card_address = false;         // a module on a bus slot asks for its card address
  } service;

  struct PortDialog {
    bool slow_mode = false;          // offers the slow mode
    bool no_restart_box = false;     // offers no restart box
    bool direct_visible = false;     // offers the direct connection
    bool expanders_visible = false;  // offers the expander file server
    bool scan_choice = false;        // served over USB, but the main window offers the COM scan
  } port_dialog;

  struct Decide {
    const char* lowest_version = nullptr;  // the lowest version it may receive; null for none
    bool bus_expander = false;             // its success is reported by the bus run
    bool word_sum_bus_module = false;      // in a package, it keeps the RS-485 box hidden
    bool expander_family = false;          // a member of the expander family
    bool quiet_second_pass = false;        // a second module pass asks no version question
    bool companion = false;                // a companion firmware is served after it
    bool identity_copied = false;  // its header copies part of the hardware's identity record
    bool settings_lost_from_1_00 = false;  // updating it from 1.00 loses its settings
    bool major_digit_kept = false;  // its firmware must keep the hardware's major version digit
    bool long_form_only = false;    // its long-form hardware takes no older short-form firmware
    uint16_t sibling_reported = 0;  // the code its bootloader reports for it; 0 for its own
  } decide;

  struct Bus {
    bool group = false;               // updated all at once by broadcast
    bool range_search = false;        // found by the range search, not by the mask tree
    bool slow_restart = false;        // takes long to restart
    bool bootloader_waiting = false;  // its modules wait in their bootloaders
    bool single_isp_module = false;   // one ISP module at address 127
  } bus;
};

// The record of `code`. Every code up to the highest one of the lists has its own, built once on
// first use; see device_record.cpp for the codes past them.
const DeviceRecord& DeviceRecordFor(uint16_t code);

}  // namespace isp
