/*
 * Simulates a family device across its runs: the application, entry into its bootloader by one of
 * several routes, the bootloader session, restart and optional self-programming. stage_ decides
 * which handler gets each tool byte. Advance moves kStarting on once start_due_ms_ passes, and
 * Start and Entered queue the first sign through Emit, which schedules bytes only while the line
 * is at the emission's baud. StartApplication rebuilds all per-run state, while KeepMemory carries
 * flash and region into setup_ so the next run sees them. Mismatch collects descriptions of tool
 * behaviour the device would not accept.
 */
#include "sim/family_device.h"

#include <algorithm>
#include <utility>

#include "link/entry_data.h"
#include "sim/family_bootloader.h"

namespace isp::sim {
namespace {

constexpr uint32_t kReplyDelayMs = 20;
constexpr uint8_t kSealedRequest[5] = {0xFF, 0x00, 0x00, 0x00, 0x00};
constexpr size_t kMaxMismatches = 100;
constexpr size_t kHeardSlack = 64;  // bytes kept beyond what a trigger needs
constexpr uint8_t kRandomBMin = 28;

std::string Describe(const LineSettings& line) {
  if (!line.open) return "a closed line";
  // For example, an open line at 19200 with even parity gives "19200 E".
  const char parity = line.parity == Parity::kEven ? 'E' : line.parity == Parity::kOdd ? 'O' : 'N';
  return std::to_string(line.baud) + " " + parity;
}

std::string Describe(uint32_t baud, Parity parity) {
  return Describe(LineSettings{.open = true, .baud = baud, .parity = parity});
}

bool EndsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail) {
  // An empty tail never matches, so an empty ready request is never heard.
  return !tail.empty() && bytes.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), bytes.end() - tail.size());
}

}  // namespace

FamilyDevice::FamilyDevice(FamilySetup setup)
    : setup_(std::move(setup)),
      stage_(Stage::kApplication),
      keyed_(setup_.keyed),
      plain_(setup_.plain_block),
      schedule_(setup_.gone_after_ms, setup_.back_after_ms),
      boot_baud_(setup_.boot_baud) {
  // A frame_code of 0 makes the framing follow the device code.
  if (setup_.frame_code == 0) setup_.frame_code = setup_.code;
  const FrameKind outer = RequestKindForCode(setup_.frame_code);
  // Only hex-text and Rk framings get an outer decoder. With any other framing outer_ stays empty,
  // and Payload passes each byte through unchanged.
  if (outer == FrameKind::kHexText || outer == FrameKind::kRk) outer_ = MakeFrameDecoder(outer);
  if (setup_.keeps_serial_number) {
    keypad_.emplace(setup_.serial_number, setup_.serial_device_value);
  }
  if (setup_.handshake_baud != 0) handshake_.emplace(setup_.handshake_baud);
  StartApplication();
}

void FamilyDevice::StartApplication() {
  // A new bootloader object is built for each run from setup_.bootloader, so flash kept by
  // KeepMemory reaches it.
  bootloader_ = std::make_unique<FamilyBootloader>(*this, setup_.bootloader, setup_.relay_ff);
  Identity identity = setup_.bootloader.identity;
  // An identity type of 0 takes the device code.
  if (identity.type == 0) identity.type = setup_.code;
  bootloader_->SetIdentity(identity);
  bootloader_->set_region(setup_.region_mask);
  form_ = {setup_.boot, setup_.keyed_baud, setup_.boot_baud, setup_.expects_ready,
           setup_.announces};
  announce_on_open_ = false;
  programmed_ = false;
  stage_ = Stage::kApplication;
  // The exchanges are rebuilt so that an earlier run's stage, scramble state and unexpected-frame
  // counts do not carry over.
  keyed_ = KeyedExchange(setup_.keyed);
  plain_ = PlainExchange(setup_.plain_block);
  // outer_ is recreated only if it already exists, keeping the framing choice made in the
  // constructor.
  if (outer_) outer_ = MakeFrameDecoder(RequestKindForCode(setup_.frame_code));
  app_decoder_ = StuffedDecoder();
  heard_.clear();
  sealed_ = SealedReader();
  sealed_answer_.reset();
  bus_.reset();
  unlock_.reset();
  radio_.reset();
  emission_.reset();
  ready_heard_.clear();
  boot_baud_ = setup_.boot_baud;
  speed_raised_ = false;
  ready_overrun_reported_ = false;
  using Entry = FamilySetup::Entry;
  switch (setup_.entry) {
    case Entry::kNone:
      // Without an entry route the device starts straight in its bootloader, or first awaits the
      // ready request.
      stage_ = AfterFirstSign();
      if (stage_ == Stage::kBootloader) HandOver();
      break;
    case Entry::kOperator:
      stage_ = Stage::kAwaitPower;
      break;
    case Entry::kBusSlot:
      bus_.emplace(setup_.bus_phrase_a, setup_.bus_phrase_b);
      bus_->AddModule({.slot = setup_.slot, .answer = setup_.bus_answer});
      break;
    case Entry::kUnlock:
      unlock_.emplace(setup_.challenge,
                      RestartSchedule(setup_.gone_after_ms, setup_.back_after_ms));
      break;
    case Entry::kRestartText:
      radio_.emplace(kRadioRestartCommand,
                     RestartSchedule(setup_.gone_after_ms, setup_.back_after_ms));
      break;
    case Entry::kTrigger:
    case Entry::kSealed:
      // Trigger and sealed entries need no helper object; their bytes are read in
      // OnApplicationByte.
      break;
  }
}

void FamilyDevice::LeaveBootloader(uint32_t now_ms) {
  // The restart runs the firmware now in the flash: the device is back in its application, and
  // a later run enters its bootloader again as the first one did. A self-programming device
  // that was written first programs itself from the image.
  const bool written = bootloader_->pages_written(0) + bootloader_->pages_written(1) > 0;
  KeepMemory();
  ++applications_started_;
  left_ = std::move(bootloader_);
  StartApplication();
  // Self-programming only follows a session that wrote at least one page, in either module.
  if (!written || !setup_.self_programming) return;
  stage_ = Stage::kProgramming;
  programming_.emplace(setup_.programming);
  programming_->Start(now_ms);
  programming_started_ms_ = now_ms;
  ++programmings_;
}

void FamilyDevice::KeepMemory() {
  setup_.bootloader.flash = bootloader_->flash(0);
  if (setup_.bootloader.modules > 1) setup_.bootloader.second_flash = bootloader_->flash(1);
  setup_.region_mask = bootloader_->region();
}

std::optional<uint32_t> FamilyDevice::NextActionMs() const {
  // There is no action time unless programming is running and is set to end.
  if (stage_ != Stage::kProgramming || !setup_.programming_ends) return std::nullopt;
  const FollowUpEmitter::Plan& plan = programming_->plan();
  if (!plan.text.empty()) return programming_->NextActionMs();
  // When the port does not vanish, programming ends after after_ms; for example, a start at 1000
  // with after_ms 500 gives 1500. When the port vanishes, it ends when the port returns, or never.
  if (!plan.port_vanishes) return programming_started_ms_ + plan.after_ms;
  if (plan.back_after_ms == RestartSchedule::kNever) return std::nullopt;
  return programming_started_ms_ + plan.back_after_ms;
}

DeviceReply FamilyDevice::OnAction(uint32_t now_ms, const LineSettings& line) {
  if (stage_ != Stage::kProgramming) return {};
  DeviceReply reply;
  // The text follow-up forms the main reply; FinishProgramming's bytes are added to it as later
  // bytes.
  if (!programming_->plan().text.empty()) reply = programming_->OnAction(now_ms, line);
  DeviceReply next = FinishProgramming(now_ms, line);
  // FinishProgramming's immediate bytes become a later entry with their own delay, so they do not
  // overwrite the text reply.
  if (!next.bytes.empty()) reply.later.push_back({next.delay_ms, std::move(next.bytes)});
  for (LaterBytes& later : next.later) reply.later.push_back(std::move(later));
  return reply;
}

DeviceReply FamilyDevice::FinishProgramming(uint32_t now_ms, const LineSettings& line) {
  ++programmings_finished_;
  using After = FamilySetup::AfterProgramming;
  // StartApplication resets stage_, form_ and boot_baud_, so the programmed form has to be applied
  // after it.
  StartApplication();
  programmed_ = true;
  if (setup_.after_programming == After::kApplication) return {};
  form_ = setup_.programmed_form;
  boot_baud_ = form_.boot_baud;
  switch (setup_.after_programming) {
    case After::kBootloader:
      // The device starts again as if entering, with sign_to_boot_ms before the first sign is due.
      return Start(now_ms, line, setup_.sign_to_boot_ms);
    case After::kPrompted:
      // Counted as a prompt, although no bytes are sent here.
      ++prompts_sent_;
      stage_ = AfterFirstSign();
      if (stage_ == Stage::kBootloader) HandOver();
      return {};
    case After::kAnnouncing:
      stage_ = Stage::kAwaitPower;
      // The bootloader shows itself on the next port open at boot baud, in OnLineChange.
      announce_on_open_ = true;
      return {};
    case After::kApplication:
      break;
  }
  return {};
}

FamilyDevice::~FamilyDevice() = default;

SerialBootloader& FamilyDevice::bootloader() { return *bootloader_; }

const SerialBootloader& FamilyDevice::last_session() const {
  // After a restart left_ holds the session that ended; before any restart, the live bootloader is
  // returned.
  return left_ ? *left_ : *bootloader_;
}

bool FamilyDevice::PortPresent(uint32_t now_ms) const {
  // Programming that hides the port comes first. Otherwise the schedule of whichever entry helper
  // exists is used.
  if (programming_ && !programming_->PortPresent(now_ms)) return false;
  if (unlock_) return unlock_->schedule().Present(now_ms);
  if (radio_) return radio_->schedule().Present(now_ms);
  return schedule_.Present(now_ms);
}

int FamilyDevice::restarts() const {
  if (unlock_) return unlock_->schedule().restarts();
  if (radio_) return radio_->schedule().restarts();
  return schedule_.restarts();
}

void FamilyDevice::Mismatch(std::string what) {
  // Capped at kMaxMismatches; any later descriptions are dropped.
  if (mismatches_.size() < kMaxMismatches) mismatches_.push_back(std::move(what));
}

LineSettings FamilyDevice::BusLine(const LineSettings& line) const {
  // When parity is not visible, the bus module is shown even parity at the bus baud and no parity
  // at any other baud.
  if (setup_.parity_visible || !line.open) return line;
  LineSettings heard = line;
  heard.parity = line.baud == BusSlotModel::kBusBaud ? Parity::kEven : Parity::kNone;
  return heard;
}

bool FamilyDevice::LineIs(const LineSettings& line, uint32_t baud, Parity parity) const {
  // With parity_visible false any parity passes; only an open line and the baud count.
  return line.open && line.baud == baud && (line.parity == parity || !setup_.parity_visible);
}

std::vector<uint8_t> FamilyDevice::Reply(std::vector<uint8_t> body) const {
  return EncodeReply(ReplyKindForCode(setup_.frame_code), ReplyContext{}, body);
}

std::vector<uint8_t> FamilyDevice::Payload(uint8_t byte) {
  if (!outer_) return {byte};
  // Bytes inside an outer frame give an empty payload; a completed frame gives its whole payload
  // at once.
  if (outer_->Push(byte) != DecodeStatus::kGood) return {};
  return outer_->frame().payload;
}

FamilyDevice::Stage FamilyDevice::AfterFirstSign() const {
  // A device that expects a ready request and does not announce waits for that request before its
  // bootloader answers.
  if (form_.expects_ready && !form_.announces) return Stage::kAwaitReady;
  return Stage::kBootloader;
}

void FamilyDevice::HandOver() {
  const bool keyed = keyed_.entered();
  // The keyed entry left both sides with the same state; the bootloader's scrambler carries it on.
  bootloader_->scrambler().Set(false, keyed ? keyed_.scramble_state() : 0);
  bootloader_->set_adopt_sessions(!keyed);
  if (keyed) bootloader_->set_session_state(keyed_.scramble_state());
}

void FamilyDevice::Advance(uint32_t now_ms) {
  // An emission whose due time has passed is dropped, so a later line change cannot schedule it
  // again.
  if (emission_ && emission_->scheduled && now_ms >= emission_->due_ms) emission_.reset();
  // Only kStarting moves on, and only once start_due_ms_ is reached.
  if (stage_ != Stage::kStarting || now_ms < start_due_ms_) return;
  switch (form_.boot) {
    case FamilySetup::Boot::kKeyed:
      stage_ = Stage::kKeyExchange;
      break;
    case FamilySetup::Boot::kPlain:
      stage_ = Stage::kPlainEntry;
      break;
    default:
      stage_ = AfterFirstSign();
      if (stage_ == Stage::kBootloader) HandOver();
      break;
  }
}

DeviceReply FamilyDevice::Emit(std::vector<uint8_t> bytes, uint32_t due_ms, uint32_t baud,
                               uint32_t now_ms, const LineSettings& line) {
  // A new emission replaces any pending one, even one already scheduled.
  emission_ = Emission{std::move(bytes), due_ms, baud, false};
  return TrySchedule(now_ms, line);
}

DeviceReply FamilyDevice::TrySchedule(uint32_t now_ms, const LineSettings& line) {
  if (!emission_ || emission_->scheduled || !LineIs(line, emission_->baud, Parity::kNone)) {
    return {};
  }
  emission_->scheduled = true;
  // If the due time is still ahead, the delay reaches it; for example, due 1050 at now 1000 gives
  // 50. If it has passed, the bytes go out kReplyDelayMs later.
  const uint32_t delay = emission_->due_ms > now_ms ? emission_->due_ms - now_ms : kReplyDelayMs;
  emission_->due_ms = now_ms + delay;
  return {emission_->bytes, delay};
}

DeviceReply FamilyDevice::Start(uint32_t now_ms, const LineSettings& line, uint32_t delay_ms) {
  // A vanishing port restarts its presence schedule as the device reboots.
  if (setup_.port_vanishes) schedule_.Restart(now_ms);
  start_due_ms_ = now_ms + delay_ms;
  stage_ = Stage::kStarting;
  std::vector<uint8_t> first;
  uint32_t baud = boot_baud_;
  switch (form_.boot) {
    case FamilySetup::Boot::kPrompt:
      first = Reply({'?'});
      ++prompts_sent_;
      break;
    case FamilySetup::Boot::kKeyed:
      first = Reply(keyed_.Start());
      // Keyed and plain first signs go out at keyed_baud, not at boot_baud.
      baud = form_.keyed_baud;
      break;
    case FamilySetup::Boot::kPlain:
      plain_.Start();
      first = Reply({'?'});
      baud = form_.keyed_baud;
      break;
    case FamilySetup::Boot::kSilent:
      break;
  }
  // The banner joins the first sign only when the sign goes at boot_baud, so a keyed_baud
  // different from boot_baud leaves it out.
  if (form_.announces && baud == boot_baud_) {
    const std::vector<uint8_t> banner = Reply({setup_.banner.begin(), setup_.banner.end()});
    first.insert(first.end(), banner.begin(), banner.end());
    ++banners_sent_;
  }
  DeviceReply reply;
  if (!first.empty()) reply = Emit(std::move(first), start_due_ms_, baud, now_ms, line);
  // With a delay of 0, Advance moves the stage on at once. Otherwise the first byte or line change
  // after the due time does it.
  Advance(now_ms);
  return reply;
}

DeviceReply FamilyDevice::Entered(uint32_t now_ms, const LineSettings& line) {
  std::vector<uint8_t> sign = Reply({'?'});
  ++prompts_sent_;
  if (form_.announces) {
    const std::vector<uint8_t> banner = Reply({setup_.banner.begin(), setup_.banner.end()});
    sign.insert(sign.end(), banner.begin(), banner.end());
    ++banners_sent_;
  }
  stage_ = AfterFirstSign();
  if (stage_ == Stage::kBootloader) HandOver();
  // The sign is due kReplyDelayMs after the byte that ended the exchange, at boot_baud.
  return Emit(std::move(sign), now_ms + kReplyDelayMs, boot_baud_, now_ms, line);
}

bool FamilyDevice::TakeSpeedCommand(const std::vector<uint8_t>& command) {
  // One raise per run: a second command, or any command other than raise_command, is refused.
  if (setup_.raise_command.empty() || command != setup_.raise_command || speed_raised_) {
    Mismatch("a speed command the device does not take");
    return false;
  }
  boot_baud_ = setup_.raised_baud;
  speed_raised_ = true;
  return true;
}

DeviceReply FamilyDevice::OnLineChange(const LineSettings& line, uint32_t now_ms) {
  // opened is true only on a change from closed to open.
  const bool opened = line.open && !line_open_;
  line_open_ = line.open;
  // While programming runs, line changes are ignored.
  if (stage_ == Stage::kProgramming) return {};
  Advance(now_ms);
  if (!line.open && programmed_ && setup_.leaves_by_itself &&
      bootloader_->identify_requests() > 0) {
    // The tool let go of the bootloader it identified: the new firmware starts.
    KeepMemory();
    ++applications_started_;
    StartApplication();
    return {};
  }
  if (announce_on_open_ && opened && LineIs(line, boot_baud_, Parity::kNone)) {
    // Its bootloader makes itself known each time the port is opened.
    return StartAfter(now_ms, line);
  }
  // A port closed (or reopened at other settings) before the device's bytes arrived lost them.
  if (emission_ && emission_->scheduled && !LineIs(line, emission_->baud, Parity::kNone)) {
    emission_->scheduled = false;
  }
  // Any other line change drops partial frames in every decoder.
  if (outer_) outer_->Reset();
  app_decoder_.Reset();
  keyed_.ResetFrame();
  plain_.ResetFrame();
  DeviceReply out;
  switch (stage_) {
    case Stage::kApplication:
      if (bus_) {
        out = bus_->OnLineChange(BusLine(line), now_ms);
        if (!out.bytes.empty()) {  // the module was called and its bootloader prompts
          if (!LineIs(line, boot_baud_, Parity::kNone)) {
            Mismatch("the bootloader awaited at " + Describe(line) + " instead of " +
                     Describe(boot_baud_, Parity::kNone));
          }
          ++prompts_sent_;
          stage_ = AfterFirstSign();
          if (stage_ == Stage::kBootloader) HandOver();
          return out;
        }
      }
      break;
    case Stage::kAwaitPower: {
      const bool keyed_or_plain =
          form_.boot == FamilySetup::Boot::kKeyed || form_.boot == FamilySetup::Boot::kPlain;
      // Power-up waits for the port to open at the baud of the first sign: keyed_baud for the
      // keyed and plain forms, boot_baud otherwise.
      const uint32_t first_sign_baud = keyed_or_plain ? form_.keyed_baud : boot_baud_;
      if (LineIs(line, first_sign_baud, Parity::kNone)) return StartAfter(now_ms, line);
      break;
    }
    default:
      break;
  }
  // Otherwise an emission lost on an earlier line change is scheduled again if the line is now at
  // its baud.
  return TrySchedule(now_ms, line);
}

DeviceReply FamilyDevice::OnByteFromTool(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  // Advance runs first, so a due start takes effect before the byte is routed.
  Advance(now_ms);
  switch (stage_) {
    case Stage::kApplication: {
      DeviceReply service = OnServiceByte(byte, now_ms, line);
      DeviceReply entry = OnApplicationByte(byte, now_ms, line);
      // Both helpers see each byte, but a service reply from the keypad or handshake wins over an
      // entry reply.
      return service.bytes.empty() ? entry : service;
    }
    case Stage::kAwaitPower:  // its application runs until the operator starts the bootloader
      return OnServiceByte(byte, now_ms, line);
    case Stage::kStarting:
    case Stage::kProgramming:
      return {};  // no one listens
    case Stage::kKeyExchange:
    case Stage::kPlainEntry:
      return OnExchangeByte(byte, now_ms, line);
    case Stage::kAwaitReady:
      return OnReadyByte(byte, now_ms, line);
    case Stage::kBootloader:
      return OnBootloaderByte(byte, now_ms, line);
  }
  return {};
}

DeviceReply FamilyDevice::OnServiceByte(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  DeviceReply out;
  if (keypad_) out = keypad_->OnByteFromTool(byte, now_ms, line);
  // The handshake only sees a byte when the keypad had nothing to say.
  if (handshake_ && out.bytes.empty()) out = handshake_->OnByteFromTool(byte, now_ms, line);
  return out;
}

DeviceReply FamilyDevice::OnApplicationByte(uint8_t byte, uint32_t now_ms,
                                            const LineSettings& line) {
  using Entry = FamilySetup::Entry;
  switch (setup_.entry) {
    case Entry::kBusSlot:
      return bus_->OnByteFromTool(byte, now_ms, BusLine(line));
    case Entry::kUnlock: {
      DeviceReply reply = unlock_->OnByteFromTool(byte, now_ms, line);
      // Once unlocked and restarted, the bootloader start is called with no delay, and the unlock
      // helper's reply is what gets returned.
      if (unlock_->unlocked() && unlock_->schedule().restarts() > 0) Start(now_ms, line, 0);
      return reply;
    }
    case Entry::kRestartText:
      radio_->OnByteFromTool(byte, now_ms, line);
      if (radio_->schedule().restarts() > 0) Start(now_ms, line, 0);
      return {};
    default:
      break;
  }
  if (!LineIs(line, setup_.app_baud, setup_.app_parity)) {
    if (setup_.strict_line) {
      Mismatch("a byte at " + Describe(line) + " while the application listens at " +
               Describe(setup_.app_baud, setup_.app_parity));
    }
    heard_.clear();  // garbled on the wrong line
    return {};
  }
  if (setup_.entry == Entry::kSealed) return OnSealedByte(byte, now_ms, line);
  DeviceReply out;
  for (uint8_t b : Payload(byte)) {
    DeviceReply r = OnTriggerPayload(b, now_ms, line);
    if (!r.bytes.empty()) out = std::move(r);
    // Once an entry is taken, the rest of a decoded payload is not read as trigger bytes.
    if (stage_ != Stage::kApplication) break;
  }
  return out;
}

DeviceReply FamilyDevice::OnTriggerPayload(uint8_t b, uint32_t now_ms, const LineSettings& line) {
  using Form = FamilySetup::TriggerForm;
  const std::vector<uint8_t>& t = setup_.trigger;
  if (setup_.trigger_form == Form::kStuffedCommand) {
    // In the stuffed form the entry command has to arrive as one frame; any other frame is a
    // mismatch.
    if (app_decoder_.Push(b) != DecodeStatus::kGood) return {};
    if (app_decoder_.frame().payload == t) return StartAfter(now_ms, line);
    Mismatch("a command frame that is not the entry command");
    return {};
  }
  heard_.push_back({b, now_ms});
  // heard_ keeps the trigger length plus lead_ff plus the slack, enough to count FF bytes in
  // front. For example, a 4-byte trigger with lead_ff 2 keeps 70 bytes.
  const size_t keep = t.size() + size_t(setup_.lead_ff) + kHeardSlack;
  if (heard_.size() > keep) heard_.erase(heard_.begin(), heard_.end() - keep);
  // The checks run only once the history could hold a whole trigger.
  if (t.empty() || heard_.size() < t.size()) return {};
  const size_t first = heard_.size() - t.size();
  // In random-tail form the last four trigger bytes are not compared. They must be a, b, ~a, ~b
  // with b at least kRandomBMin; for example, a 0x10 and b 0x30 need 0xEF then 0xCF.
  const size_t fixed = setup_.trigger_form == Form::kRandomTail ? t.size() - 4 : t.size();
  for (size_t i = 0; i < fixed; ++i) {
    if (heard_[first + i].byte != t[i]) return {};
  }
  if (setup_.trigger_form == Form::kRandomTail) {
    const uint8_t a = heard_[first + fixed].byte, bb = heard_[first + fixed + 1].byte;
    if (bb < kRandomBMin || heard_[first + fixed + 2].byte != uint8_t(~a) ||
        heard_[first + fixed + 3].byte != uint8_t(~bb)) {
      Mismatch("entry phrase whose random bytes do not fit");
      return {};
    }
  }
  // What must come before the entry bytes, and the pauses inside them.
  int ffs = 0;
  while (size_t(ffs) < first && heard_[first - 1 - size_t(ffs)].byte == 0xFF) ++ffs;
  // ffs counts the FF bytes just before the trigger, stopping at the first other byte or at the
  // start of heard_.
  const bool enough_ffs = ffs >= setup_.lead_ff;
  const uint32_t slack = setup_.pause_slack_ms;
  // The gap before the first trigger byte, plus pause_slack_ms, must reach lead_gap_ms; for
  // example, gap 300 with slack 20 accepts 280 ms. A trigger at the very start of heard_ never
  // passes.
  const bool lead_quiet = setup_.lead_gap_ms == 0 ||
                          (first > 0 && heard_[first].time_ms - heard_[first - 1].time_ms + slack >=
                                            setup_.lead_gap_ms);
  // split_ms checks only the gap before the last trigger byte, with the same slack.
  const bool split =
      setup_.split_ms == 0 || t.size() < 2 ||
      heard_.back().time_ms - heard_[heard_.size() - 2].time_ms + slack >= setup_.split_ms;
  // Cleared whether or not the checks pass, so a failed attempt has to be sent whole again.
  heard_.clear();
  if (!enough_ffs) {
    Mismatch(std::to_string(ffs) + " FF bytes before the entry bytes, " +
             std::to_string(setup_.lead_ff) + " wanted");
    return {};
  }
  if (!lead_quiet) {
    Mismatch("no pause of " + std::to_string(setup_.lead_gap_ms) + " ms before the entry bytes");
    return {};
  }
  if (!split) {
    Mismatch("no pause of " + std::to_string(setup_.split_ms) + " ms before the last entry byte");
    return {};
  }
  return StartAfter(now_ms, line);
}

DeviceReply FamilyDevice::OnSealedByte(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  const std::optional<std::vector<uint8_t>> message = sealed_.Push(byte);
  if (!message) return {};
  const std::vector<uint8_t> request(std::begin(kSealedRequest), std::end(kSealedRequest));
  if (*message == request) {
    // The same answer to every request: a tool that lost it may ask again.
    if (!sealed_answer_) {
      // The answer is built once per run and ends with the device code, low byte first; the echo
      // is compared against it.
      sealed_answer_ = {0xFF, 0x3D, 0x8E, uint8_t(setup_.code), uint8_t(setup_.code >> 8)};
    }
    return {SealMessage(*sealed_answer_), kReplyDelayMs};
  }
  // Entry needs the echo of the answer, so a request has to come before it.
  if (sealed_answer_ && *message == *sealed_answer_) return StartAfter(now_ms, line);
  Mismatch("a sealed message that is neither the request nor the echo of the answer");
  return {};
}

DeviceReply FamilyDevice::OnExchangeByte(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  // During the exchange, bytes must arrive at keyed_baud with no parity.
  if (!LineIs(line, form_.keyed_baud, Parity::kNone)) {
    Mismatch("a byte at " + Describe(line) + " during the entry exchange at " +
             Describe(form_.keyed_baud, Parity::kNone));
    return {};
  }
  // Comparing the counts before and after shows whether this byte completed a frame the exchange
  // did not expect.
  const int unexpected = keyed_.unexpected_frames() + plain_.unexpected_frames();
  DeviceReply out;
  for (uint8_t b : Payload(byte)) {
    if (stage_ == Stage::kPlainEntry) {
      // After Entered the stage changes, so the next payload byte ends the loop.
      if (plain_.Push(b)) out = Entered(now_ms, line);
      continue;
    }
    if (stage_ != Stage::kKeyExchange) break;
    std::vector<uint8_t> answer;
    switch (keyed_.Push(b, &answer)) {
      case KeyedExchange::Outcome::kAnswer:
        out = {Reply(std::move(answer)), kReplyDelayMs};
        break;
      case KeyedExchange::Outcome::kEntered:
        out = Entered(now_ms, line);
        break;
      case KeyedExchange::Outcome::kNone:
        break;
    }
  }
  if (keyed_.unexpected_frames() + plain_.unexpected_frames() != unexpected) {
    Mismatch("a frame the entry exchange did not expect");
  }
  return out;
}

DeviceReply FamilyDevice::OnReadyByte(uint8_t byte, uint32_t now_ms, const LineSettings& line) {
  if (!LineIs(line, boot_baud_, Parity::kNone)) {
    Mismatch("a byte at " + Describe(line) + " while the bootloader listens at " +
             Describe(boot_baud_, Parity::kNone));
    return {};
  }
  const std::vector<uint8_t>& request = setup_.ready_request;
  for (uint8_t b : Payload(byte)) {
    ready_heard_.push_back(b);
    if (EndsWith(ready_heard_, request)) {
      // Bytes heard before the request are reported but still accepted.
      if (ready_heard_.size() > request.size()) Mismatch("bytes before the ready request");
      ready_heard_.clear();
      stage_ = Stage::kBootloader;
      // The scramble state is handed over before the banner is sent as the answer.
      HandOver();
      ++banners_sent_;
      return {Reply({setup_.banner.begin(), setup_.banner.end()}), kReplyDelayMs};
    }
  }
  // Reported once, when more than four request lengths have piled up without the request; a 3-byte
  // request allows 12 bytes.
  if (!ready_overrun_reported_ && ready_heard_.size() > 4 * std::max<size_t>(request.size(), 1)) {
    ready_overrun_reported_ = true;
    Mismatch("no ready request");
  }
  return {};
}

DeviceReply FamilyDevice::OnBootloaderByte(uint8_t byte, uint32_t now_ms,
                                           const LineSettings& line) {
  if (!LineIs(line, boot_baud_, Parity::kNone)) {
    Mismatch("a byte at " + Describe(line) + " while the bootloader listens at " +
             Describe(boot_baud_, Parity::kNone));
    return {};
  }
  // The bootloader answers its ready request whenever it hears it, so a tool that missed the
  // banner can ask again.
  bool asked = false;
  const std::vector<uint8_t>& request = setup_.ready_request;
  // Only devices that await a ready request answer it again; announcing devices never do.
  if (form_.expects_ready && !form_.announces && !request.empty()) {
    for (uint8_t b : Payload(byte)) {
      ready_heard_.push_back(b);
      // Holds only the last request-length bytes, which is enough for EndsWith.
      if (ready_heard_.size() > request.size()) ready_heard_.erase(ready_heard_.begin());
      if (EndsWith(ready_heard_, request)) {
        ready_heard_.clear();
        asked = true;
      }
    }
  }
  // The bootloader still gets every byte, including the bytes of a ready request.
  DeviceReply reply = bootloader_->OnByteFromTool(byte, now_ms, line);
  // A restart set off by this byte swaps in a new bootloader after its reply has been taken.
  if (bootloader_->restarted()) LeaveBootloader(now_ms);
  if (asked) {
    ++banners_sent_;
    // A ready request's banner replaces the bootloader's reply for this byte.
    return {Reply({setup_.banner.begin(), setup_.banner.end()}), kReplyDelayMs};
  }
  return reply;
}

}  // namespace isp::sim
