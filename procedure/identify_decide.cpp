#include "procedure/identify_decide.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "firmware/device_catalogue.h"
#include "firmware/device_sets.h"
#include "link/bootloader_commands.h"
#include "link/compare.h"
#include "link/entry_data.h"
#include "link/identification.h"
#include "link/keep_alive.h"
#include "link/option_registers.h"
#include "procedure/entry_rules.h"
#include "procedure/hardware_version.h"
#include "procedure/memory_programming.h"
#include "procedure/programming.h"
#include "base/clock.h"
#include "base/status_display.h"

namespace isp {
namespace {

constexpr int kVersionStatusWidth = 32;
constexpr int kMarkWidth = 4;
constexpr uint8_t kNameColour = 1;

// Region masks: the update request carries the 8 mask bytes; the device answers 4 bytes.
constexpr int kRegionUpdates = 4;
constexpr uint32_t kRegionAnswerMs = 800 + 200;
constexpr size_t kRegionAnswerLength = 4;

// Second-module identification: 3 equal answers within 48 tries.
constexpr uint8_t kSecondModuleRepeats = 3;
constexpr uint32_t kSecondModuleAttempts = 48;
// An unattended run starts a new scrambled session after an identification that failed its
// attempts at most this many times.
constexpr int kUnattendedIdentifySessions = 3;

// The part of the hardware's identity record that a header copies into the image.
constexpr size_t kIdentityCopyFrom = 57;  // the record's 58th byte
constexpr size_t kIdentityCopyLength = 8;
constexpr size_t kIdentityCopyTo = 65400;

// Questions, and the places their answers take in AnswerMemory.
constexpr std::string_view kOlderQuestion =
    "Firmware version in file is older than in device.\n\nContinue ?";
constexpr std::string_view kContinueQuestion = "Continue ?";
constexpr std::string_view kSettingsLossQuestion =
    "Updating firmware will result in settings loss.  Continue ?";
constexpr std::string_view kIspUpdateQuestion = "ISP module should be updated.  Continue ?";
enum QuestionKind { kAskContinue = 1, kAskOlder = 2, kAskExpanderContinue = 3, kAskExpanderOlder = 4 };

// How a file of one type may go into hardware of another.
enum class Fit { kSame, kConflict, kLateConflict, kAllowed, kAllowedWithNote };
struct FitRow {
  uint16_t file, hardware;
  Fit fit;
};
constexpr FitRow kFitRows[] = {
    {.file = 76, .hardware = 111, .fit = Fit::kLateConflict},
    {.file = 111, .hardware = 76, .fit = Fit::kLateConflict},
    {.file = 120, .hardware = 119, .fit = Fit::kLateConflict},
    {.file = 119, .hardware = 120, .fit = Fit::kLateConflict},
    {.file = 44, .hardware = 110, .fit = Fit::kLateConflict},
    {.file = 110, .hardware = 44, .fit = Fit::kLateConflict},
    {.file = 15, .hardware = 14, .fit = Fit::kConflict},
    {.file = 14, .hardware = 15, .fit = Fit::kAllowedWithNote},
    {.file = 140, .hardware = 135, .fit = Fit::kAllowed},
    {.file = 177, .hardware = 266, .fit = Fit::kAllowed},
};
constexpr std::string_view kVariantNote = "Firmware of the 14 variant replaces the 15 variant";
// Hardware whose version record is of the long form takes no firmware of the long-form-only type
// older than this (version and date).
constexpr std::string_view kLongFormFirst = "1.09 2017-09-18";

bool IsTwoModuleInfo(uint8_t info) {
  return info == 241 || info == 243 || info == 245 || info == 247;
}

// A version record comes in two forms: "d.dd yyyy-mm-dd ..." (header formats 1 to 5) and the
// long form "d.dd.ddd yyyy-mm-dd ..." (format 6), whose third version part "ddd" is the record's
// marker.
bool IsLongForm(std::string_view text) { return text.size() > 4 && text[4] == '.'; }
constexpr size_t kShortVersionDate = 15;  // "1.23 2012-03-01"
constexpr size_t kLongVersionDate = 19;   // "1.23.456 2023-09-12"
std::string_view Marker(std::string_view long_form_text) { return long_form_text.substr(5, 3); }

// Version, date: the characters a person compares.
std::string Shown(const VersionText& v) {
  const std::string_view text = v.text();
  return std::string(text.substr(0, IsLongForm(text) ? kLongVersionDate : kShortVersionDate));
}

// The form in which two version records are ordered: four characters, or, when either is of
// the long form ("d.dd.ddd ..."), 19 characters with ".000" put after a four-character version.
std::string Ordered(std::string_view text, bool long_form) {
  if (!long_form) return std::string(text.substr(0, std::min<size_t>(text.size(), 4)));
  std::string t(text);
  if (t.size() < 5 || t[4] != '.') t.insert(std::min<size_t>(t.size(), 4), ".000");
  return t.substr(0, std::min<size_t>(t.size(), kLongVersionDate));
}

// The rules of the two forms: code 131 below 1.09 of 2017-09-18 does not go into hardware whose
// record is of the long form, and two records of the long form must carry the same marker.
bool FormsConflict(uint16_t file_code, std::string_view hardware, std::string_view file) {
  if (DeviceRecordFor(file_code).decide.long_form_only && IsLongForm(hardware) &&
      Ordered(file, true) < Ordered(kLongFormFirst, true)) {
    return true;
  }
  return IsLongForm(hardware) && IsLongForm(file) && Marker(hardware) != Marker(file);
}

void Line(StatusDisplay& st, std::string_view text, uint8_t attribute) {
  st.ZQadd("");
  st.ZQstatus(text, 0, attribute);
}

std::string NameOf(uint16_t code) {
  uint16_t looked_up = code;
  const DeviceTypeInfo info = CatalogueLookup(looked_up);
  if (looked_up == 0) return "??? (" + std::to_string(code) + ")";
  return std::string(info.display_name);
}

// A question while the device waits in its bootloader: the keep-alive fills the silence.
bool AskWithDeviceWaiting(ProcedureContext& ctx, std::string_view question) {
  KeepAliveWhileAsking keep_alive(ctx.e.state);
  return ctx.e.op.AskYesNo(question);
}

// Asks `question` unless the run is automatic; an answer of a kind that was already given Yes
// in this run stands.
bool Confirmed(ProcedureContext& ctx, std::string_view question, int kind) {
  if (ctx.automation.AutoMode) return true;
  if (kind > 0 && ctx.proc.AnswerMemory[size_t(kind)]) return true;
  const bool yes = AskWithDeviceWaiting(ctx, question);
  if (yes && kind > 0) ctx.proc.AnswerMemory[size_t(kind)] = true;
  return yes;
}

int ExpanderFirmwares(const FirmwareSet& set) {
  return int(std::count_if(set.slots.begin(), set.slots.end(), [](const FirmwareSlot& s) {
    return DeviceRecordFor(s.type).decide.expander_family;
  }));
}

std::string HexMask(std::string_view text) {
  std::string out(text.substr(0, std::min<size_t>(text.size(), 16)));
  for (char& c : out) c = char(std::toupper(uint8_t(c)));
  return out;
}

// The keypad's region: read its mask and, when the command line names another one, update it.
// False when the run ends.
bool KeypadRegion(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  std::optional<std::string> wanted;
  for (const std::string& argument : ctx.arguments) {
    if (std::optional<std::string> mask = RegionMaskArgument(argument)) wanted = mask;
  }
  OptionSignature(e);
  if (e.state.AbortFlag) return false;
  if (!wanted) return true;
  int updates = 0;
  while (HexMask(e.run.OptionSignatureText) != *wanted) {
    if (updates == kRegionUpdates) {
      e.status.ZQstatus("Error updating region", kMarkWidth, attr::kError);
      SendRestart(ctx);
      e.state.OpTimer = 0;
      return false;
    }
    ++updates;
    std::vector<uint8_t> request{kRegionUpdateRequest};
    for (size_t i = 0; i + 1 < wanted->size(); i += 2) {
      request.push_back(uint8_t(std::stoi(wanted->substr(i, 2), nullptr, 16)));
    }
    IspCommandReply(e, request, /*framed=*/true, kRegionAnswerLength, /*repeat=*/false,
                    uint16_t(kRegionAnswerMs - 200));
    if (e.state.AbortFlag) return false;
    OptionSignature(e);
    if (e.state.AbortFlag) return false;
  }
  return true;
}

// The lowest version the device may receive; false (after restarting it) when the package's
// firmware is below it.
bool AboveLowestVersion(ProcedureContext& ctx) {
  const char* lowest = ctx.device().decide.lowest_version;
  if (lowest == nullptr) return true;
  const std::string_view file = ctx.set.Version.text().substr(0, 4);
  if (ctx.set.header_status() == HeaderStatus::kValid && file >= std::string_view(lowest)) {
    return true;
  }
  Line(ctx.e.status,
       std::string("Firmware for this device can not be downgraded below version ") + lowest,
       attr::kError);
  SendRestart(ctx);
  return false;
}

Fit FitOf(uint16_t file, uint16_t hardware) {
  for (const FitRow& row : kFitRows) {
    if (row.file == file && row.hardware == hardware) return row.fit;
  }
  return file == hardware ? Fit::kSame : Fit::kConflict;
}

void ShowConflict(ProcedureContext& ctx, uint16_t file) {
  StatusDisplay& st = ctx.e.status;
  st.ZQadd("Hardware");
  st.ZQstatus(NameOf(ctx.proc.HardwareType), 0, kNameColour);
  st.ZQadd("Firmware for");
  st.ZQstatus(NameOf(file), 0, kNameColour);
  Line(st, "Versions conflict !!!", attr::kError);
}

// Identifies the bootloader. A bus module that programs itself after its restart answers only
// once it is done: in its follow-up pass it is asked again until the time the bus run would give
// it has passed (Stop ends this at once).
bool IdentifyAfterRestart(ProcedureContext& ctx, Identification* id, int relay) {
  EngineContext& e = ctx.e;
  const uint16_t code = e.state.DeviceTypeCode;
  const bool programs_itself = ctx.proc.FollowUpPass && ctx.device().restart.programs_itself &&
                               IsBusModuleWithoutEntry(code, ctx.port_options.CBrs485);
  const uint32_t allowance = programs_itself ? SelfProgrammingAllowanceMs(code) : 0;
  const uint32_t started = e.clock.NowMs();
  for (;;) {
    if (IspIdentify(e, id, /*reopen=*/false, relay)) return true;
    if (e.state.StopRequested || e.clock.NowMs() - started >= allowance) return false;
    e.state.AbortFlag = false;  // a time-out while it was still busy
  }
}

// An identification in a scrambled session that failed its attempts: an unattended run starts a
// new session and asks again, while its new sessions last. One byte changed or lost on the line
// leaves the two scramblers apart, and every later 'Y' fails its check until a session start
// sets both again; a person would have restarted the run. The identification's line gets the
// mark "no answer", the session start a line of its own ("New session (unattended, 1 of 3)"),
// and the identification's line is written again for the next try. False when the
// identification has failed for good.
bool NewSessionForIdentification(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  RunState& run = e.run;
  if (!run.Unattended || e.state.AbortFlag || run.WaitLimitReached || !e.state.ScrambleOn ||
      run.Recoveries.IdentifySessions >= kUnattendedIdentifySessions) {
    return false;
  }
  const int session = ++run.Recoveries.IdentifySessions;
  const std::string step = e.status.LastText();
  e.status.ZQstatus("no answer", kMarkWidth, 0);
  e.status.ZQadd("New session (unattended, " + std::to_string(session) + " of " +
                 std::to_string(kUnattendedIdentifySessions) + ")");
  const bool confirmed = ScrambleSessionStart(e);
  if (e.state.AbortFlag) return false;
  e.status.ZQstatus(confirmed ? "ok" : "no answer", kMarkWidth, 0);
  e.status.ZQadd(step);
  return true;
}

}  // namespace

std::string IspModuleVersionOf(std::string_view reply) {
  if (reply.size() < 5) return "000";
  return {reply[1], reply[3], reply[4]};
}

std::string DottedVersion(std::string_view version) {
  if (version.size() < 3) return std::string(version);
  return std::string{version[0], '.', version[1], version[2]};
}

std::optional<std::string> RegionMaskArgument(std::string_view argument) {
  static constexpr struct {
    char letter;
    const char* mask;
  } kShortcuts[] = {{'W', "0100000000000000"},
                    {'B', "FEFF030000000000"},
                    {'G', "0000FCFF07000000"},
                    {'Y', "00000000F8FF7F00"}};
  if (!argument.starts_with("REG=")) return std::nullopt;
  const std::string_view rest = argument.substr(4);
  if (rest.size() == 2 && rest[1] == '=') {
    for (const auto& s : kShortcuts) {
      if (rest[0] == s.letter) return std::string(s.mask);
    }
    return std::nullopt;
  }
  if (rest.size() != 17 || rest[16] != '=') return std::nullopt;
  std::string mask(rest.substr(0, 16));
  for (char& c : mask) {
    if (!std::isxdigit(uint8_t(c))) return std::nullopt;
    c = char(std::toupper(uint8_t(c)));
  }
  return mask;
}

void SendRestart(ProcedureContext& ctx, int relay) {
  if (ctx.e.state.AbortFlag) return;
  const uint8_t command[] = {kRestartCommand};
  IspCommandAck(ctx.e, command, false, relay);
}

// A bus module is served with the package's firmware of the type it reports: the blocks are
// loaded in turn until one has it. False when none has.
bool LoadFirmwareOfReportedType(ProcedureContext& ctx, uint16_t reported) {
  if (ctx.set.DeviceTypeCode == reported && !ctx.set.FirmwareFileName.empty()) return true;
  const size_t blocks = ctx.set.SetListing.size();
  for (size_t block = 1; block <= blocks; ++block) {
    ctx.loader.OpenBlock(uint16_t(block));
    if (ctx.set.RequestedBlock == 0) break;
    if (!ctx.set.FirmwareFileName.empty() && ctx.set.DeviceTypeCode == reported) {
      TakeLoadedFirmware(ctx);
      return true;
    }
  }
  return false;
}

Decision IdentifyAndDecide(ProcedureContext& ctx) {
  EngineContext& e = ctx.e;
  StatusDisplay& st = e.status;
  LinkState& s = e.state;
  ProcedureState& p = ctx.proc;
  uint16_t code = s.DeviceTypeCode;  // a bus module takes the firmware of its own type below

  // ---- Identification ----
  // In a multi-module run each module is reached through its own relay.
  const int relay = p.CurrentModule;
  st.ZQadd("ISP module version");
  Identification id;
  bool identified = IdentifyAfterRestart(ctx, &id, relay);
  while (!identified && NewSessionForIdentification(ctx)) {
    identified = IdentifyAfterRestart(ctx, &id, relay);
  }
  if (!identified) {
    ctx.SetExit(kExitNotIdentified);
    return s.AbortFlag && s.StopRequested ? Decision::kEnded : Decision::kNextDevice;
  }
  uint16_t reported = id.type;
  const uint16_t sibling = DeviceRecordFor(code).decide.sibling_reported;
  if (sibling != kNoDeviceType && reported == sibling) reported = code;
  if (p.CurrentModule == 0) p.MultiModules = ModulesOfRun(ctx, reported);
  p.IspModuleInfo = id.extra;
  p.ModuleCount = IsTwoModuleInfo(id.extra) ? 2 : 1;
  if (p.ModuleCount == 2) st.ZQrep("ISP module version 1/2");
  if (IsBusExpander(ctx, code) && !LoadFirmwareOfReportedType(ctx, reported)) {
    SetFailureReason(e.run, "the package holds no firmware for the module's type " +
                                std::to_string(reported));
    return Decision::kEnded;
  }
  code = s.DeviceTypeCode;
  const std::string reply(id.reply.begin(), id.reply.end());
  p.IspModuleVersion = IspModuleVersionOf(reply);
  e.run.BootloaderVersion = p.IspModuleVersion;
  p.HardwareType = reported;
  if (p.IspModuleVersion >= kNewCommandSetVersion &&
      (reported == kNoDeviceType || !CatalogueKnows(reported))) {
    SendRestart(ctx);
    const bool unknown = DeviceRecordFor(code).expander_panel && reported == kNoDeviceType;
    st.ZQstatus(DottedVersion(p.IspModuleVersion) + (unknown ? " unknown model" : " incorrect"),
                kVersionStatusWidth, attr::kError);
    s.OpTimer = 0;
    return Decision::kEnded;
  }
  st.ZQstatus(DottedVersion(p.IspModuleVersion), kVersionStatusWidth, 0);

  if (DeviceRecordFor(code).service.keypad_region && !KeypadRegion(ctx)) return Decision::kEnded;
  if (!AboveLowestVersion(ctx)) return Decision::kEnded;

  // The option registers are checked now; a difference makes a same-version device "need
  // update" below.
  bool options_differ = false;
  if (OptionKindFor(ctx.set.memory_profile(), code) != OptionKind::kNone &&
      !DeviceRecordFor(code).options.skipped) {
    const int result = OptionRegisters(e, ctx.set.Image.image(), /*write=*/false);
    if (s.AbortFlag) return Decision::kEnded;
    options_differ = result == kOptionsInitial && st.LastStatus() == "ERROR";
  }

  if (p.ModuleCount == 2) {
    st.ZQadd("ISP module version 2/2");
    Identification second;
    bool second_identified =
        IspIdentify(e, &second, false, 1, kSecondModuleRepeats, kSecondModuleAttempts);
    while (!second_identified && NewSessionForIdentification(ctx)) {
      second_identified =
          IspIdentify(e, &second, false, 1, kSecondModuleRepeats, kSecondModuleAttempts);
    }
    if (!second_identified) {
      ctx.SetExit(kExitNotIdentified);
      return Decision::kNextDevice;
    }
    const std::string second_reply(second.reply.begin(), second.reply.end());
    st.ZQstatus(DottedVersion(IspModuleVersionOf(second_reply)), kVersionStatusWidth, 0);
  }

  // ---- Versions of hardware and file ----
  const std::optional<HardwareIdentity> hardware = ReadHardwareVersion(ctx, relay);
  if (s.AbortFlag) return Decision::kEnded;
  p.HardwareVersion = hardware ? hardware->decoded.version
                               : VersionText::Make(0, HeaderStatus::kUnknown, "unknown");
  if (p.HardwareType == kNoDeviceType && hardware) p.HardwareType = hardware->decoded.type;
  st.ZQadd("Firmware version in hardware");
  st.ZQstatus(Shown(p.HardwareVersion), kMarkWidth, 0);
  st.ZQadd("Firmware version in file");
  st.ZQstatus(Shown(ctx.set.Version), kMarkWidth, 0);

  // ---- Decision ----
  const uint16_t file = ctx.set.DeviceTypeCode;
  Fit fit = FitOf(file, p.HardwareType);
  const DeviceRecord& file_device = DeviceRecordFor(file);
  if ((file_device.decide.major_digit_kept ||
       DeviceRecordFor(p.HardwareType).decide.major_digit_kept) &&
      fit == Fit::kSame && p.HardwareVersion.bytes.size() > 2 &&
      ctx.set.Version.bytes.size() > 2 && p.HardwareVersion.bytes[2] != ctx.set.Version.bytes[2]) {
    fit = Fit::kConflict;
  }
  if (fit != Fit::kConflict && fit != Fit::kLateConflict &&
      FormsConflict(file, p.HardwareVersion.text(), ctx.set.Version.text())) {
    fit = Fit::kConflict;
  }
  if (fit == Fit::kConflict && !ctx.set.Overwrite) {
    ShowConflict(ctx, file);
    s.DeviceTypeCode = file;
    ctx.SetExit(kExitNotIdentified);  // as the entry left it (a panel's first module: 4 by now)
    return Decision::kRestart;
  }
  if (fit == Fit::kAllowedWithNote) st.ZQadd(kVariantNote);
  if (file_device.decide.identity_copied && p.HardwareType == file && hardware) {
    if (ctx.set.Image.image_size() >= kIdentityCopyTo + kIdentityCopyLength) {
      std::copy_n(hardware->header.begin() + kIdentityCopyFrom, kIdentityCopyLength,
                  ctx.set.Image.data() + kIdentityCopyTo);
    }
  }

  const std::string_view hw_text = p.HardwareVersion.text();
  const std::string_view file_text = ctx.set.Version.text();
  p.Downgrade = false;
  if (!(ctx.automation.AutoDefaults && ctx.automation.FullAutoMode)) {
    const bool long_form = IsLongForm(hw_text) || IsLongForm(file_text);
    p.Downgrade = Ordered(hw_text, long_form) > Ordered(file_text, long_form);
  }
  const bool expander_package = ExpanderFirmwares(ctx.set) >= 2;
  const bool quiet_pass = p.CurrentModule > 0 && DeviceRecordFor(code).decide.quiet_second_pass;
  // A later module of a multi-module run goes by the answer the run already has.
  const bool run_answered =
      p.CurrentModule > 0 && std::any_of(p.AnswerMemory.begin(), p.AnswerMemory.end(),
                                         [](bool answered) { return answered; });
  if (p.Downgrade) {
    const bool asked_kind = (expander_package || !quiet_pass) && !run_answered;
    if (asked_kind &&
        !Confirmed(ctx, kOlderQuestion, expander_package ? kAskExpanderOlder : kAskOlder)) {
      ctx.SetExit(kExitNotUpdated);
      return Decision::kRestart;
    }
  }

  CompareInput in;
  in.image = ctx.set.Image.all();
  in.image_size = ctx.set.Image.image_size();
  in.block_kind = ctx.set.BlockKind;
  in.memory_profile = ctx.set.memory_profile();
  in.device_type = code;
  if (hardware) in.device_info = hardware->header;
  in.device_index = p.CurrentModule;
  in.run_position = p.CurrentModule + 1;
  in.run_devices = p.MultiModules;
  const bool same = Compare_uP(e, in, /*verify=*/false, /*report=*/true, relay);
  if (s.AbortFlag) return Decision::kEnded;
  if (same && !options_differ) {
    ctx.SetExit(kExitSameVersion);
    return Decision::kSame;
  }
  if (same) st.ZQstatus("need update", kMarkWidth, 0);

  ctx.SetExit(kExitNotUpdated);
  if (!ctx.automation.AutoMode) {
    bool go_on = true;
    if (DeviceRecordFor(code).decide.settings_lost_from_1_00 && hw_text.substr(0, 4) == "1.00" &&
        file_text.substr(0, 4) != "1.00") {
      go_on = AskWithDeviceWaiting(ctx, kSettingsLossQuestion);
    }
    if (go_on && options_differ) {
      go_on = AskWithDeviceWaiting(ctx, kIspUpdateQuestion);
    } else if (go_on && !p.Downgrade && (expander_package || !quiet_pass)) {
      go_on = Confirmed(ctx, kContinueQuestion,
                        expander_package ? kAskExpanderContinue : kAskContinue);
    }
    if (!go_on) return Decision::kRestart;
  }
  // These pairs are conflicts whatever OVERWRITE says: it accepts only the immediate ones.
  if (fit == Fit::kLateConflict) {
    Line(st, "Versions conflict !!!", attr::kError);
    ctx.SetExit(kExitNotIdentified);
    return Decision::kRestart;
  }
  return Decision::kProgram;
}

}  // namespace isp
