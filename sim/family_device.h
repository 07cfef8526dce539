// A simulated device of any serial device-type code, from its application to its bootloader. It
// starts in its application and enters its bootloader only when the tool does its family's entry
// on the right line (speed, parity, bytes, and the pauses where they matter); once the bootloader
// runs it makes itself known as its family does, answers the ready request with its banner (each
// time it hears it), takes the speed command (3A xx yy, confirmed with '+', then listening at
// the new speed), and from then on is a whole serial bootloader. Its restart command sends it back
// into its application, whose services answer there (a keypad's serial record, the text handshake
// of the devices whose defaults can be restored); a self-programming device first programs itself
// from the written image and shows the end as its family does. What the tool did wrong along the
// way is counted as a mismatch, so a test can assert that none happened.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/entry_exchanges.h"
#include "sim/family_setup.h"
#include "sim/follow_up_emitter.h"
#include "sim/handshake_model.h"
#include "sim/keypad_serial_model.h"
#include "sim/sealed_messages.h"
#include "sim/serial_bootloader.h"
#include "sim/sim_device.h"

namespace isp::sim {

class FamilyBootloader;

class FamilyDevice : public SimDevice {
 public:
  enum class Stage : uint8_t {
    kApplication,  // listens for its entry
    kAwaitPower,   // waits for the operator (or its own restart) to start the bootloader
    kStarting,     // the bootloader comes up
    kKeyExchange,  // the keyed exchange
    kPlainEntry,   // the plain entry block
    kAwaitReady,   // the ready request
    kBootloader,   // the serial bootloader
    kProgramming,  // programs itself from the written image, deaf to the line
  };

  explicit FamilyDevice(FamilySetup setup);
  explicit FamilyDevice(uint16_t code) : FamilyDevice(FamilySetup::ForCode(code)) {}
  ~FamilyDevice() override;

  DeviceReply OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) override;
  DeviceReply OnLineChange(const LineSettings& line, uint32_t now_ms) override;
  // The end of its own programming.
  std::optional<uint32_t> NextActionMs() const override;
  DeviceReply OnAction(uint32_t now_ms, const LineSettings& line) override;

  const FamilySetup& setup() const { return setup_; }
  Stage stage() const { return stage_; }
  bool in_bootloader() const { return stage_ == Stage::kBootloader; }
  // What the tool did that the device did not expect, one line each.
  const std::vector<std::string>& mismatches() const { return mismatches_; }
  // The speed the bootloader listens at now (after a speed raise, the new one).
  uint32_t boot_baud() const { return boot_baud_; }
  bool speed_raised() const { return speed_raised_; }
  int banners_sent() const { return banners_sent_; }
  int prompts_sent() const { return prompts_sent_; }
  // The serial bootloader behind the entry.
  SerialBootloader& bootloader();
  // The bootloader as the device left it at its last restart (the current one before that):
  // what that session was sent.
  const SerialBootloader& last_session() const;
  // Whether the device's port is there at `now_ms`: it goes away while a restart makes the device
  // a new USB-serial port (the test hangs the line up and drops the port from the list).
  bool PortPresent(uint32_t now_ms) const;
  int restarts() const;
  // Times the device went back into its application after its bootloader's restart command (or,
  // for one that leaves by itself, after the tool let go of it).
  int applications_started() const { return applications_started_; }
  // Times it began to program itself, and finished.
  int programmings() const { return programmings_; }
  int programmings_finished() const { return programmings_finished_; }
  // The keypad's serial record in its application (keeps_serial_number), else nullptr.
  KeypadSerialModel* keypad() { return keypad_ ? &*keypad_ : nullptr; }
  // The text handshake of its application (handshake_baud), else nullptr.
  TextHandshakeModel* handshake() { return handshake_ ? &*handshake_ : nullptr; }
  // The region mask its bootloader keeps (empty: none).
  const std::vector<uint8_t>& region() const { return setup_.region_mask; }

 private:
  // Pre-bootloader bytes as the device reads them: the payloads of the outer frames of the
  // hex-text and "RK" codes, every byte as it comes for the others.
  std::vector<uint8_t> Payload(uint8_t byte);
  bool LineIs(const LineSettings& line, uint32_t baud, Parity parity) const;
  // The line as the bus modules hear it. Where the parity cannot be seen, the calls' speed stands
  // for their even parity and any other speed for none.
  LineSettings BusLine(const LineSettings& line) const;
  void Mismatch(std::string what);
  std::vector<uint8_t> Reply(std::vector<uint8_t> body) const;

  // The time-driven changes: the bootloader comes up, an emission has gone out.
  void Advance(uint32_t now_ms);
  // The entry is done: the bootloader comes up `restart_ms` (or `delay_ms`) from now.
  DeviceReply Start(uint32_t now_ms, const LineSettings& line, uint32_t delay_ms);
  DeviceReply StartAfter(uint32_t now_ms, const LineSettings& line) {
    return Start(now_ms, line, setup_.restart_ms);
  }
  // Where the bootloader goes after its first sign.
  Stage AfterFirstSign() const;
  // Bytes the device sends at `due_ms` on a line at `baud`: sent once the line is at `baud`,
  // sent again when the port was closed before they arrived.
  DeviceReply Emit(std::vector<uint8_t> bytes, uint32_t due_ms, uint32_t baud, uint32_t now_ms,
                   const LineSettings& line);
  DeviceReply TrySchedule(uint32_t now_ms, const LineSettings& line);

  DeviceReply OnApplicationByte(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  DeviceReply OnTriggerPayload(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  DeviceReply OnSealedByte(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  DeviceReply OnExchangeByte(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  DeviceReply OnReadyByte(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  DeviceReply OnBootloaderByte(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  // The first sign after the keyed or plain entry: '?' at the bootloader's speed.
  DeviceReply Entered(uint32_t now_ms, const LineSettings& line);
  // The bootloader's speed command arrived: true when it is the device's own.
  bool TakeSpeedCommand(const std::vector<uint8_t>& command);
  // Hands the line over to the serial bootloader.
  void HandOver();
  // The application starts (at power-up, and after the bootloader's restart command).
  void StartApplication();
  void LeaveBootloader(uint32_t now_ms);
  // What the device keeps when its bootloader stops: its memory and its region.
  void KeepMemory();
  // Bytes for the application's services (serial record, text handshake), which listen while
  // the application runs.
  DeviceReply OnServiceByte(uint8_t byte, uint32_t now_ms, const LineSettings& line);
  // The end of its programming: where the device goes on, and what it sends then.
  DeviceReply FinishProgramming(uint32_t now_ms, const LineSettings& line);

  struct Emission {
    std::vector<uint8_t> bytes;
    uint32_t due_ms = 0;
    uint32_t baud = 0;
    bool scheduled = false;
  };
  struct Heard {
    uint8_t byte;
    uint32_t time_ms;
  };

  FamilySetup setup_;
  Stage stage_;
  std::vector<std::string> mismatches_;
  std::unique_ptr<FrameDecoder> outer_;  // hex-text and "RK" codes
  StuffedDecoder app_decoder_;           // kStuffedCommand triggers
  std::vector<Heard> heard_;
  SealedReader sealed_;
  std::optional<std::vector<uint8_t>> sealed_answer_;
  KeyedExchange keyed_;
  PlainExchange plain_;
  std::optional<BusSlotModel> bus_;
  std::optional<UnlockChallengeModel> unlock_;
  std::optional<RestartingDevice> radio_;
  RestartSchedule schedule_;  // the new USB-serial port of `port_vanishes`
  std::unique_ptr<FamilyBootloader> bootloader_;
  std::unique_ptr<FamilyBootloader> left_;  // the session the last restart ended
  FamilySetup::BootForm form_;  // how the bootloader makes itself known now
  std::optional<KeypadSerialModel> keypad_;
  std::optional<TextHandshakeModel> handshake_;
  std::optional<FollowUpEmitter> programming_;
  uint32_t programming_started_ms_ = 0;
  bool announce_on_open_ = false;  // AfterProgramming::kAnnouncing
  bool programmed_ = false;        // it finished its own programming since the last restart
  bool line_open_ = false;
  std::optional<Emission> emission_;
  std::vector<uint8_t> ready_heard_;
  uint32_t start_due_ms_ = 0;
  uint32_t boot_baud_;
  bool speed_raised_ = false;
  bool ready_overrun_reported_ = false;
  int banners_sent_ = 0;
  int prompts_sent_ = 0;
  int applications_started_ = 0;
  int programmings_ = 0;
  int programmings_finished_ = 0;

  friend class FamilyBootloader;
};

}  // namespace isp::sim
