// A whole serial bootloader of one device type: it identifies itself and confirms commands (the
// responder), keeps option registers of one kind, and holds a flash memory that it erases,
// blank-checks (sending a '.' now and then while it works), writes page by page, checks page by
// page and identifies; a two-module device has a second module behind the relay; the restart
// command sends it back into its application, after which it is silent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/flash_model.h"
#include "sim/option_model.h"

namespace isp::sim {

struct BootloaderSetup {
  uint16_t type = 0;
  int profile = 16;  // the memory profile of the flash (0: the 32 KiB memory without one)
  // Its identification. A version of "5.00" or above ("500" by its three digits) is the new
  // generation, which erases with 8B and writes with 83; older ones take 'k' and '#'.
  Identity identity{};
  std::optional<OptionModel::Kind> options{};  // no option registers when empty
  int modules = 1;  // 2: a second module answers the commands relayed to it
  // What the flash holds at the start; its size is the size of the memory.
  std::vector<uint8_t> flash{};
  // What the second module's flash holds at the start; empty: the same as the first.
  std::vector<uint8_t> second_flash{};
  // 1 or 2: the memory takes the pages of a block-kind-1 or -2 image, which name a page by its
  // byte address in three bytes, most significant first, whatever the profile.
  int block_kind = 0;
  // A device that needs no erase: each page is erased as it is written (and the memory from the
  // first page written on, when the first page of a session arrives).
  bool erases_as_written = false;
  // With erases_as_written: false when the first page of a session erases only itself, so a page
  // that is not sent keeps what it held.
  bool first_write_erases_rest = true;
  // A block-kind-2 device: the first page of each module is the header page of the firmware it
  // holds, by which it answers 'I' and 'W' (see FlashModel::set_identity_in_first_page).
  bool identity_in_first_page = false;
  uint32_t erase_ms = 300;
  uint32_t blank_dot_ms = 250;  // a '.' this often while blank-checking
  int blank_dots = 4;           // then '+' (or '-' when a byte is not erased)
  // The blank check's last answer instead of '+' or '-': a byte, or kNoVerdict for none at all.
  static constexpr int kNoVerdict = -1;
  std::optional<int> blank_verdict{};
  // Session starts taken but not confirmed: from the `unconfirmed_sessions_from`th on (counted
  // from 1 in each stay in the bootloader), `unconfirmed_sessions` of them.
  int unconfirmed_sessions_from = 0;
  int unconfirmed_sessions = 0;
};

class SerialBootloader : public OptionModel {
 public:
  static constexpr uint8_t kErased = 0xFF;

  explicit SerialBootloader(BootloaderSetup setup);

  bool new_generation() const { return new_generation_; }
  // The memory of module 0 or 1. Profile 13 keeps both modules in one memory (the second
  // module's pages follow the first module's, as in the firmware), so module 1 is module 0 there.
  std::vector<uint8_t>& flash(int module = 0) { return Module(module).flash(); }
  FlashModel& memory(int module = 0) { return Module(module); }

  // Unlock pairs and key blocks, as they arrived.
  const std::vector<std::vector<uint8_t>>& unlocks() const { return unlocks_; }
  // Closing commands ("2", the mode exits), as they arrived.
  const std::vector<std::vector<uint8_t>>& closings() const { return closings_; }
  // Erase commands per module (their bytes after the command byte, as they arrived).
  const std::vector<std::vector<uint8_t>>& erases(int module = 0) const { return erases_[module]; }
  int blank_checks(int module = 0) const { return blank_checks_[module]; }
  int pages_written(int module = 0) const { return pages_written_[module]; }
  // Every page write taken, in order: the module it reached and the page it named (for profile
  // 13 the page of the one memory both modules share).
  struct PageWrite {
    int module = 0;
    int page = 0;
  };
  const std::vector<PageWrite>& writes() const { return writes_; }
  // Commands of the wrong generation, unknown page addresses, writes past the memory.
  int refused() const { return refused_; }
  bool restarted() const { return restarted_; }
  // The restart commands each module took, in the order they came: a panel's second module
  // restarts by one relayed to it, the device as a whole by one to the first.
  const std::vector<int>& restarts() const { return restarts_; }
  // The blank check's last byte from now on (nothing: no answer at all); see BootloaderSetup.
  void set_blank_verdict(std::optional<int> verdict) { setup_.blank_verdict = verdict; }
  // Takes the scramble state of a session start from the tool; off, the device checks it against
  // the state its scrambler followed (a device whose state came from a keyed entry).
  void set_adopt_sessions(bool on) { adopt_sessions_ = on; }

 protected:
  ScriptedReply Answer(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) override;

 private:
  FlashModel& Module(int module);
  // Module `relay`'s pages [first, end) of its memory.
  std::pair<size_t, size_t> ModuleBytes(int relay);
  std::optional<ScriptedReply> MemoryCommand(const ToolFrame& frame, int relay);
  ScriptedReply Erase(std::span<const uint8_t> tail, int relay);
  ScriptedReply BlankCheck(int relay);
  ScriptedReply WritePage(std::span<const uint8_t> address_and_data, int relay);
  // A body carrying `bytes` for the command `code` in this device's reply kind.
  std::vector<uint8_t> Reply(uint8_t code, std::vector<uint8_t> bytes) const;
  std::vector<uint8_t> BlankVerdict(uint8_t ack) const;
  ScriptedReply Refuse(uint8_t code);

  BootloaderSetup setup_;
  bool new_generation_;
  FlashModel module0_;
  FlashModel module1_;
  StuffedDecoder relayed_;  // stuffed frames the first module passes on to the second
  std::vector<std::vector<uint8_t>> unlocks_;
  std::vector<std::vector<uint8_t>> closings_;
  std::vector<std::vector<uint8_t>> erases_[2];
  int blank_checks_[2] = {0, 0};
  int pages_written_[2] = {0, 0};
  std::vector<PageWrite> writes_;
  int refused_ = 0;
  bool restarted_ = false;
  std::vector<int> restarts_;
  int last_erased_ = 0;  // the module erased last
  bool adopt_sessions_ = true;
};

}  // namespace isp::sim
