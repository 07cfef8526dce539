// One expander module on an RS-485 bus, as the bus line hands it the frames it hears.
//
// Every module answers the group queries by which the tool finds who is on the bus (the mask
// query FD and the range query FC of the 'S' families in its application and in its bootloader,
// the mask query FE in its bootloader only) and hears the A4 nudge that starts its bootloader. In
// its bootloader it then answers at its own address:
//  - the address families (word-sum) as a whole serial bootloader, one module at a time:
//    identification, erase, blank check, page writes, page checks and the restart;
//  - the group families (byte-sum and 'S') with the broadcast update: the prepare F1 AA arms it,
//    the erase 8B, the block writes 83 and the restart F4 reach every armed module at once, and
//    the missing-block query F2 tells which blocks it still lacks.
// Both answer 'Y' (the 11-byte 'V' answer), DD (the option signature), 'W' (the identification
// header of the firmware it holds and one byte) and 'I' (that firmware's 4-byte identifier).
//
// A group module's memory holds the whole firmware it starts with, in 128-byte blocks: for block
// kind 1 that takes in the identifier and header after the program, so that a new firmware
// brings its own; for block kind 2 the count its first block gives. After the group restart it
// is silent for a while and then answers as before. An address-family module that confirmed its
// restart is back in its application.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/version_header.h"
#include "sim/serial_bootloader.h"
#include "sim/sim_device.h"

namespace isp::sim {

struct BusModuleSetup {
  // 0..1023. The byte-sum family: 1..255 (its address byte 0 is the broadcast, and the tool
  // cannot name an address above 255). The 'S' families: 0..126, and 127 for the one module of
  // code 225.
  uint16_t address = 0;
  uint16_t type = 0;  // the device-type code it reports
  // The firmware it holds now: the header its 'W' answers, the identifier its 'I' answers, and
  // the size of its memory.
  std::vector<uint8_t> image{};
  // How its memory is laid out in 128-byte blocks, as the block kinds of the firmware container:
  // 1 (identifier and header at the end), 2 (both in the first block, which also gives the block
  // count), 0 (the address families: the pages of the image's memory profile).
  int block_kind = 0;
  std::string boot_version = "1.20";  // its bootloader's version, "d.dd"
  bool in_bootloader = true;          // false: it runs its application until an A4 nudge
  // The 'S' families: it sits in its bootloader at no address, answers only the tool's probe, and
  // from its first probe on answers at address 127.
  bool unaddressed = false;

  uint32_t reply_delay_ms = 2;   // from the end of a frame to its answer
  uint32_t boot_start_ms = 300;  // from the A4 nudge until its bootloader runs; silent meanwhile
  uint32_t erase_ms = 1000;      // the group erase; deaf meanwhile (code 225 then answers '+')
  uint32_t restart_ms = 500;     // from the group restart until it answers again
  int missing_run = 16;          // the most blocks one answer to the missing-block query names
  // The eight signature bytes of its DD answer ("REG", these, AA); all FF: no signature.
  std::array<uint8_t, 8> signature = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  // ---- Faults, all off by default ----
  bool unstable_identity = false;   // its 'Y' answers alternate between two valid versions
  int silent_after = 0;             // it gives this many answers, then none (0: no limit)
  int drop_every = 0;               // every Nth answer is lost on the way (0: none)
  std::vector<int> lose_blocks{};   // the block writes of these blocks are lost the first time
  int bad_block = -1;               // a block it can never keep (a damaged cell): always lost
  bool miss_erase = false;          // it misses the first group erase
  bool miss_restart = false;        // it misses the first group restart
  bool mute_missing_query = false;  // it never answers the missing-block query
};

class BusModule {
 public:
  static constexpr uint16_t kNoAddress = 0xFFFF;
  static constexpr uint8_t kErased = 0xFF;
  static constexpr size_t kBlockSize = 128;
  // The missing-block answer names a block in 16 bits.
  static constexpr size_t kMaxBlocks = 65536;

  explicit BusModule(BusModuleSetup setup);

  const BusModuleSetup& setup() const { return setup_; }
  // Its address now (kNoAddress while an unaddressed module awaits the probe).
  uint16_t address() const { return address_; }
  uint16_t type() const { return setup_.type; }
  FrameKind kind() const { return kind_; }
  // An address family: served one by one by its serial bootloader.
  bool one_by_one() const { return bootloader_ != nullptr; }

  bool in_bootloader() const { return in_bootloader_; }
  // What keeps it from hearing anything for a while.
  enum class Busy : uint8_t {
    kNo,
    kStarting,    // its bootloader starts after a nudge
    kErasing,     // the group erase
    kRestarting,  // the group restart
  };
  Busy busy() const { return busy_; }
  bool prepared() const { return prepared_; }

  // ---- What it holds ----
  const std::vector<uint8_t>& memory() const;
  // Blocks of its memory (pages of its profile for the address families) and how many of them
  // it holds: all of them, or since its last erase those written.
  size_t blocks() const { return held_.size(); }
  size_t blocks_held() const;
  bool complete() const { return blocks_held() == blocks(); }
  // True when it holds all of `image` (an image of the length of the one it started with).
  bool Holds(std::span<const uint8_t> image) const;
  // It holds the whole of a firmware other than the one it started with.
  bool updated() const { return complete() && !Holds(setup_.image); }
  std::array<uint8_t, 4> Identifier() const;
  std::array<uint8_t, kHeaderSize> Header() const;

  // ---- Counters ----
  int frames_heard() const { return frames_heard_; }
  int answers() const { return answers_; }
  int restarts() const { return restarts_; }
  int erases() const { return erases_; }
  int block_writes() const { return block_writes_; }  // group block writes taken
  // Blocks that a missing-block answer named more than once since the last erase, in the order
  // in which they were named again.
  const std::vector<int>& asked_again() const { return asked_again_; }
  // The serial bootloader of an address family (nullptr for the group families).
  SerialBootloader* bootloader() { return bootloader_.get(); }

  // From now on it gives `answers` answers in all, then none (a module that dies mid-run).
  void set_silent_after(int answers) { setup_.silent_after = answers; }

  // A frame it hears: one addressed to it, or a broadcast. Its answer, if any.
  DeviceReply Hear(const ToolFrame& frame, bool broadcast, uint32_t now_ms,
                   const LineSettings& line);
  // When it next changes by itself (its bootloader has started, its restart is over).
  std::optional<uint32_t> NextActionMs() const { return busy_until_; }
  // Ends what keeps it busy once its time has come.
  void Act(uint32_t now_ms);

 private:
  std::optional<DeviceReply> QueryAnswer(const ToolFrame& frame, uint32_t now_ms);
  DeviceReply GroupCommand(const ToolFrame& frame, bool broadcast, uint32_t now_ms);
  DeviceReply OneByOne(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line);
  // Keeps the blocks held in step with what the serial bootloader erased and wrote.
  void FollowBootloader();
  void StartBootloader();
  void BeBusy(Busy what, uint32_t until_ms);
  void Erase();
  void WriteBlock(std::span<const uint8_t> address_and_data);
  DeviceReply MissingBlocks();
  std::vector<uint8_t> IdentityAnswer();
  size_t HeaderOffset() const;
  // `body` framed in its reply kind, `reply_delay_ms` after the frame, unless a fault loses it.
  DeviceReply Answer(std::vector<uint8_t> body, uint32_t extra_delay_ms = 0);
  DeviceReply Ack(uint32_t extra_delay_ms = 0);
  // The answer as it leaves the module: counted, and lost to the faults that lose answers.
  DeviceReply Sent(DeviceReply reply);
  // The data answer `data` to the command `code`, in its reply kind's form.
  std::vector<uint8_t> DataBody(uint8_t code, std::span<const uint8_t> data) const;

  BusModuleSetup setup_;
  FrameKind kind_;
  FrameKind reply_kind_;
  uint16_t address_;
  bool in_bootloader_;
  Busy busy_ = Busy::kNo;
  std::optional<uint32_t> busy_until_;

  // Group families: the memory in blocks.
  std::vector<uint8_t> memory_;
  std::vector<bool> held_;
  std::vector<int> named_;  // how often each block was named missing since the last erase
  std::vector<bool> lost_once_;
  bool prepared_ = false;
  bool erase_missed_ = false;
  bool restart_missed_ = false;
  int identities_given_ = 0;

  // Address families: the serial bootloader and what of its work was followed already.
  std::unique_ptr<SerialBootloader> bootloader_;
  size_t first_page_ = 0;
  size_t erases_seen_ = 0;
  size_t writes_seen_ = 0;
  bool restarted_seen_ = false;

  int frames_heard_ = 0;
  int answers_ = 0;
  int answers_lost_ = 0;
  int restarts_ = 0;
  int erases_ = 0;
  int block_writes_ = 0;
  std::vector<int> asked_again_;
};

}  // namespace isp::sim
