// Every list of device-type codes the system decides on, written once, in the order and ranges
// in which the system lists it.
#pragma once

#include <array>
#include <cstdint>

#include "firmware/code_set.h"

namespace isp {

// The types that can enter LoadedTypes: the firmwares a package is known to carry.
inline constexpr CodeSet kKnownPackageTypes{
    {26, 26},   {28, 28},   {34, 34},   {39, 39},   {41, 41},   {99, 100},  {105, 105},
    {131, 131}, {137, 137}, {146, 148}, {152, 154}, {157, 159}, {166, 176}, {189, 191},
    {193, 207}, {210, 214}, {217, 219}, {225, 226}, {231, 232}, {241, 253}, {256, 259},
    {261, 261}, {263, 266}, {294, 299}, {301, 304}, {307, 308}};

// The codes the device-type catalogue names.
inline constexpr CodeSet kCatalogueCodes{{1, 105},   {109, 144}, {146, 154}, {157, 163}, {165, 176},
                                         {178, 179}, {189, 191}, {193, 220}, {223, 259}, {261, 266},
                                         {294, 305}, {307, 307}, {308, 308}};

// Family groups: which members make a family present, and which must then be loaded too.
inline constexpr CodeSet kExpanderFamilyPresent{{193, 198}, {201, 207}};
inline constexpr CodeSet kExpanderFamilyRequired{{193, 199}, {201, 207}};
inline constexpr CodeSet kExpanderFamilyMembers{{193, 207}};
inline constexpr CodeSet kPanelFamilyAPresent{{146, 148}, {152, 153}, {169, 175}, {241, 241},
                                              {243, 243}, {263, 264}, {266, 266}};
inline constexpr CodeSet kPanelFamilyARequired{{146, 148}, {152, 153}, {169, 173}, {241, 241},
                                               {243, 243}, {263, 264}, {266, 266}};
inline constexpr CodeSet kPanelFamilyAMembers{
    {146, 148}, {152, 153}, {169, 175}, {241, 248}, {263, 266}};
inline constexpr CodeSet kPanelFamilyB{{166, 168}};
// Panels whose bootloader reports one of these codes serve their modules one after the other.
inline constexpr CodeSet kMultiModulePanels{{166, 167}};
inline constexpr CodeSet kPanelFamilyC{{131, 131}, {154, 154}, {191, 191}};
inline constexpr CodeSet kWirelessControllerFamily1{{157, 158}, {256, 257}};
inline constexpr CodeSet kWirelessControllerFamily2{{218, 219}, {258, 259}};
inline constexpr CodeSet kWirelessControllerFamily3{{301, 304}};
inline constexpr CodeSet kWirelessKeypadPair{{28, 28}, {176, 176}};
inline constexpr CodeSet kBusModuleFamily{{210, 214}, {249, 253}};
inline constexpr CodeSet kGsmModuleFamilyPresent{{99, 99}, {34, 34}, {231, 231}};
inline constexpr CodeSet kGsmModuleFamilyRequired{{99, 99}, {34, 34}};
inline constexpr CodeSet kGsmSystemFamilyPresent{{105, 105}, {41, 41},   {261, 261}, {307, 307},
                                                 {100, 100}, {308, 308}, {39, 39}};
inline constexpr CodeSet kGsmSystemFamilyRequired{{100, 100}, {308, 308}, {39, 39}};
inline constexpr CodeSet kGprsModuleFamilyPresent{{26, 26}, {137, 137}, {232, 232}};
inline constexpr CodeSet kGprsModuleFamilyRequired{{26, 26}, {232, 232}};

// DefaultTypePriority: the last code of this order that is loaded is the default firmware.
inline constexpr std::array<uint16_t, 79> kDefaultTypePriority{
    146, 147, 152, 148, 169, 171, 170, 172, 174, 175, 173, 153, 241, 243, 242, 244,
    246, 248, 245, 247, 266, 265, 264, 263, 166, 167, 168, 131, 154, 191, 157, 158,
    218, 219, 256, 257, 258, 259, 301, 302, 303, 304, 28,  176, 210, 211, 212, 213,
    214, 249, 250, 251, 252, 253, 99,  34,  231, 100, 308, 39,  105, 41,  261, 307,
    26,  137, 232, 159, 189, 190, 217, 225, 226, 294, 295, 296, 297, 298, 299};

// The order in which an incomplete first panel family chooses the one firmware it keeps.
inline constexpr std::array<uint16_t, 24> kPanelFamilyADefaultOrder{
    146, 147, 152, 148, 169, 171, 170, 172, 174, 175, 173, 153,
    241, 243, 242, 244, 246, 248, 245, 247, 263, 264, 265, 266};

// Frame kinds of the device link, by the device-type code in use.
inline constexpr CodeSet kWordSumKind{{189, 189}, {193, 207}};
inline constexpr CodeSet kWordSumDeframed{{193, 207}};  // replies of 189 are taken raw
inline constexpr CodeSet kByteSumKind{{159, 159}};
inline constexpr CodeSet kSCrc16Kind{{190, 190}, {217, 217}, {225, 226}, {294, 299}};
inline constexpr CodeSet kCrc32Kind{{166, 168}};
inline constexpr CodeSet kPaddedWordSumKind{{208, 208}, {210, 214}, {228, 228}, {233, 238},
                                            {249, 253}, {300, 300}};
inline constexpr CodeSet kHexTextKind{{24, 24}, {86, 86}};
inline constexpr CodeSet kRkKind{{94, 95}, {129, 129}};
// The code that leaves the word-sum kind in direct mode without the RS-485 option.
inline constexpr uint16_t kBusOrDirectCode = 199;
inline constexpr uint16_t kBusOrDirectStandIn = 30199;
// The 'S' code that always carries the short header.
inline constexpr uint16_t kSShortHeaderCode = 225;
// The codes of the "RK" kind with their frame type byte.
inline constexpr uint16_t kRkTypeOneCode = 94;

// Devices served over USB HID, those that stream reports, and those whose stuffed HID stream
// opens with E1.
inline constexpr CodeSet kHidSet{{39, 39},   {41, 41},   {100, 100}, {105, 105}, {131, 131},
                                 {138, 138}, {141, 142}, {144, 144}, {154, 154}, {159, 159},
                                 {165, 165}, {189, 189}, {191, 191}, {261, 262}, {307, 308}};
inline constexpr CodeSet kHidReportStream{{39, 39},   {41, 41},   {100, 100}, {105, 105},
                                          {131, 131}, {141, 142}, {144, 144}, {154, 154},
                                          {165, 165}, {191, 191}, {261, 262}, {307, 308}};
inline constexpr CodeSet kHidStreamE1Prefix{{39, 39}, {100, 100}, {308, 308}};
// The USB device list: panels whose firmwares in the package alone decide the product IDs
// offered, companion devices offered whenever their firmware is there, and the types whose
// companions are all offered.
inline constexpr CodeSet kHidPanelProducts{{131, 131}, {154, 154}, {191, 191}};
inline constexpr CodeSet kHidCompanionProducts{{41, 41}, {105, 105}, {261, 261}, {307, 307}};
inline constexpr CodeSet kHidCompanionHosts{{39, 39}, {100, 100}, {308, 308}};
// USB devices that first get an empty command, marked with FF FF, before the bootloader
// dialogue.
inline constexpr CodeSet kHidEmptyCommandFirst{{131, 131}, {144, 144}, {154, 154}, {191, 191}};
// The USB wait: devices whose follow-up pass waits for the device to program itself (and how
// long), and those that first wait for the device to leave the bus.
inline constexpr CodeSet kUsbSelfProgrammingWait{{138, 138}, {159, 159}, {189, 189}};
inline constexpr CodeSet kUsbSelfDownWait{{159, 159}, {189, 189}};
inline constexpr CodeSet kUsbWait45s{{189, 189}};
// USB devices that stay attached to the link after their restart; the others are released.
inline constexpr CodeSet kUsbKeptAfterRestart{{39, 39},   {41, 41},   {100, 100}, {105, 105},
                                              {131, 131}, {144, 144}, {154, 154}, {165, 165},
                                              {191, 191}, {261, 261}, {307, 308}};
// Modules behind a USB host that get a second restart command, for the host, after their own.
inline constexpr CodeSet kHidSecondRestart{{39, 39}, {100, 100}, {308, 308}};

// Identification and acknowledged commands.
// Codes that are sent A4 after an identification window without an answer (199 too, while it is
// of the word-sum kind).
inline constexpr CodeSet kIdentifyNudgeCodes{{193, 198}, {200, 207}};
// Codes whose long acknowledged commands wait by the procedure's CRC-32 sub-mode.
inline constexpr CodeSet kAckSubModeCodes{{166, 168}};
// Codes whose long acknowledged commands wait only a few seconds.
inline constexpr CodeSet kAckShortLongWaitCodes{{210, 214}, {34, 38}};
// Codes that never scramble their link (besides the HID set).
inline constexpr CodeSet kNoScrambleSession{
    {28, 28},   {38, 38},   {109, 109}, {159, 159}, {166, 168}, {176, 176}, {179, 179}, {189, 189},
    {190, 190}, {193, 217}, {220, 220}, {223, 226}, {228, 228}, {229, 229}, {232, 238}, {241, 241},
    {243, 243}, {245, 245}, {247, 247}, {249, 253}, {263, 266}, {294, 300}, {305, 305}};
// The type code one bootloader reports that is taken for another one.
inline constexpr uint16_t kAliasedReportedType = 156;
inline constexpr uint16_t kAliasTakenType = 131;
// The device whose bootloader reports the code of its older sibling: taken for its own.
inline constexpr uint16_t kSiblingReportingCode = 266;
inline constexpr uint16_t kSiblingReportedType = 177;
// Codes that pause after each session-start phrase.
inline constexpr CodeSet kSessionPhrasePauseCodes{{94, 95}, {129, 129}};

// The devices whose write phase is "Writing to memory"; verifying one asks for page checks with 'C'.
inline constexpr CodeSet kMemoryWriteSet{
    {26, 26},   {28, 30},   {34, 34},   {37, 39},   {41, 42},   {99, 100},  {102, 102},
    {105, 105}, {116, 116}, {119, 125}, {131, 131}, {135, 138}, {140, 140}, {144, 144},
    {146, 148}, {150, 150}, {152, 154}, {157, 160}, {162, 163}, {165, 165}, {169, 176},
    {178, 178}, {189, 191}, {208, 209}, {215, 220}, {223, 229}, {231, 248}, {256, 259},
    {261, 261}, {263, 266}, {294, 305}, {307, 308}};

// Page checks: devices that start at page 24 whatever their profile, and those whose page 127
// always counts as matching when comparing.
inline constexpr CodeSet kChecksFromPage24{{28, 28}, {38, 38}, {176, 176}, {230, 230}};
inline constexpr CodeSet kPage127AlwaysMatches{{6, 6}, {57, 57}};
inline constexpr int kPage127 = 127;

static_assert(kKnownPackageTypes.size() == 94);
static_assert(kCatalogueCodes.size() == 259);
static_assert(kPanelFamilyAMembers.size() == 24);

// Option registers: codes the engine leaves alone, and codes outside the six-byte and the
// acknowledged option kinds although their profile belongs there.
inline constexpr CodeSet kOptionsSkipped{{28, 28}, {38, 38}, {176, 176}};
inline constexpr CodeSet kNotSixByteOptions{{256, 259}, {303, 304}};
// The device whose option registers never answer their read.
inline constexpr uint16_t kUnansweringOptionsCode = 161;
inline constexpr CodeSet kNotAcknowledgedOptions{{159, 159}, {189, 190}, {217, 217},
                                                 {225, 226}, {294, 299}};

// Codes whose table entry pauses 125 ms between the wake-up and the entry phrase.
inline constexpr CodeSet kEntryPausedCodes{{94, 95}, {129, 129}};


// ---- The programming procedure ----

// The devices served over USB HID (unless code 159 was given a COM port).
inline constexpr CodeSet kUsbFamily{{39, 39},   {41, 41},   {100, 100}, {105, 105}, {131, 131},
                                    {138, 138}, {141, 142}, {144, 144}, {154, 154}, {159, 159},
                                    {165, 165}, {189, 189}, {191, 191}, {261, 262}, {307, 308}};
// Types that the main window still offers "Do not scan COM ports" for although they are served
// over USB: they can be reached over a COM port too.
inline constexpr CodeSet kScanChoiceUsbTypes{{159, 159}, {190, 190}, {217, 217}, {225, 226},
                                             {294, 299}};
// Devices that a fully automatic run restarts into their bootloader instead of entering it.
inline constexpr CodeSet kFullAutoReentryCodes{{34, 34},   {53, 55},   {79, 79},   {95, 95},
                                               {99, 99},   {103, 103}, {129, 129}, {135, 135},
                                               {140, 140}, {227, 227}, {231, 231}, {240, 240}};
// Modules on a bus slot that ask for their card address.
inline constexpr CodeSet kCardAddressCodes{{14, 16}, {20, 20}, {59, 60}, {227, 227}};
// Self-programming devices whose follow-up pass needs no follow-up wait of its own.
inline constexpr CodeSet kNoFollowUpWait{{138, 138}, {159, 159}, {189, 190}, {208, 208},
                                         {217, 217}, {225, 226}, {228, 228}, {233, 238},
                                         {294, 300}};
// Devices that get no restart command in their follow-up pass.
inline constexpr CodeSet kNoRestartInFollowUp{{102, 102}, {116, 116}, {119, 125}, {136, 136},
                                              {150, 150}, {239, 239}};
// Self-programming devices whose port stays open after the restart (no 2.7 s pause).
inline constexpr CodeSet kPortKeptAfterRestart{
    {28, 28},   {38, 39},   {41, 41},   {100, 100}, {105, 105}, {131, 131}, {144, 144},
    {154, 154}, {159, 159}, {165, 165}, {176, 176}, {189, 191}, {217, 217}, {220, 220},
    {225, 226}, {261, 261}, {294, 299}, {307, 308}};
// The device restarted by a restart command of its own, not by the profile's.
inline constexpr uint16_t kRestartByCommandCode = 43;
// The device that restarts as a new USB-serial port only when its cable is pulled by hand.
inline constexpr uint16_t kReplugByHandCode = 87;
// Devices that need 200 ms of quiet line after their restart.
inline constexpr CodeSet kQuietAfterRestart{{21, 23}, {52, 52}};
// Bus expanders: their success is reported by the bus run, not at once. Code 199 belongs here
// while the RS-485 box is checked.
inline constexpr CodeSet kBusExpanders{{159, 159}, {189, 190}, {193, 198}, {200, 207},
                                       {217, 217}, {225, 226}, {294, 299}};
// The version decision: the type whose header copies part of the hardware's identity record
// into the image, the type that loses its settings when updated from 1.00, the types whose
// firmware must keep the hardware's major version digit, and the type that takes no firmware
// older than the long version form once its hardware has that form.
inline constexpr uint16_t kIdentityCopyCode = 110;
inline constexpr uint16_t kSettingsLossCode = 50;
inline constexpr CodeSet kMajorDigitKept{{44, 45}};
inline constexpr uint16_t kLongFormOnlyCode = 131;
// The bus modules of the word-sum kind: a package with one of them offers no RS-485 box.
inline constexpr CodeSet kBusWordSumTypes{{193, 198}, {200, 207}};
// Keypads with a region mask.
inline constexpr CodeSet kKeypadRegionCodes{{19, 19}, {56, 56}, {104, 104}};
// Second module passes of these devices ask no version question.
inline constexpr CodeSet kQuietSecondPass{{39, 39},   {41, 41},   {100, 100}, {105, 105},
                                          {261, 261}, {307, 308}};
// Devices with a companion firmware served after them when they are the same.
inline constexpr CodeSet kCompanionCodes{{41, 41}, {105, 105}, {261, 261}, {307, 307}};
// Their companion firmwares, in the order of preference in which a package is searched.
inline constexpr uint16_t kCompanionFirmwares[] = {100, 308, 39};
// Devices whose programming attempts leave the whole window usable.
inline constexpr CodeSet kWindowStaysUsable{{166, 168}, {210, 214}, {249, 253}};
// Devices that program themselves from the written image after their restart: the same devices
// as the memory-write set.
inline constexpr const CodeSet& kSelfProgramming = kMemoryWriteSet;

// The port dialog's options: devices that offer the slow mode, and those that offer no restart
// box (199 too, except while the RS-485 option is offered and not checked).
inline constexpr CodeSet kSlowModeTypes{{1, 2},   {7, 7},     {11, 12},   {25, 25},   {27, 27},
                                        {29, 30}, {33, 34},   {36, 37},   {40, 40},   {42, 42},
                                        {45, 45}, {58, 58},   {61, 61},   {99, 99},   {126, 126},
                                        {135, 135}, {140, 140}, {159, 159}, {231, 231},
                                        {240, 240}};
inline constexpr CodeSet kNoRestartTypes{
    {28, 28},   {38, 38},   {68, 75},   {80, 85},   {88, 88},   {97, 97},   {101, 102},
    {109, 109}, {114, 118}, {123, 123}, {134, 134}, {151, 151}, {159, 160}, {162, 163},
    {166, 168}, {176, 176}, {179, 179}, {189, 190}, {193, 198}, {200, 217}, {220, 220},
    {223, 226}, {228, 230}, {233, 238}, {249, 253}, {294, 300}};

// The lowest firmware version some devices may receive.
struct LowestVersionRow {
  const char* version;
  CodeSet codes;
};
inline constexpr LowestVersionRow kLowestVersionTable[] = {
    {"1.01", {{103, 103}}},
    {"1.03", {{22, 23}, {114, 115}}},
    {"1.07", {{53, 55}, {131, 131}, {142, 142}, {144, 144}}},
    {"1.09", {{154, 154}, {191, 191}}},
    {"1.12", {{21, 21}, {52, 52}}},
    {"1.14", {{49, 49}}},
    {"2.01", {{200, 200}}},
    {"2.02", {{81, 81}, {127, 127}}},
    {"2.03", {{38, 38}, {90, 90}, {118, 118}, {135, 135}, {143, 143}}},
    {"2.04", {{194, 197}, {203, 206}}},
    {"2.05", {{198, 198}, {207, 207}}},
    {"2.15", {{93, 93}, {132, 132}, {199, 199}}},
    {"3.01", {{101, 101}}},
    {"5.02", {{128, 128}, {133, 133}}},
    {"5.04", {{193, 193}, {201, 202}}},
    {"6.15", {{19, 19}, {56, 56}, {104, 104}}},
};

// Memory programming of a single device.
// Devices that erase while they are written: no erase and no blank check.
inline constexpr CodeSet kEraseSkipped{{28, 28}, {29, 29}, {30, 30}, {37, 37},
                                       {38, 38}, {42, 42}, {176, 176}};
// The device whose flash is unlocked by its own key pair before the erase.
inline constexpr uint16_t kOwnUnlockPairCode = 262;
// Devices unlocked by the first key pair whatever their profile, and those never sent it.
inline constexpr CodeSet kFirstPairCodes{{201, 207}};
inline constexpr CodeSet kFirstPairSkipped{
    {26, 26},   {39, 39},   {41, 41},   {100, 100}, {105, 105}, {137, 137}, {160, 160}, {162, 162},
    {163, 163}, {165, 165}, {232, 232}, {261, 261}, {305, 305}, {307, 307}, {308, 308}};
// Devices that switch their flash into programming mode before the erase and out of it after the
// last page.
inline constexpr CodeSet kFlashModeCodes{{49, 49}, {92, 92}};
// Devices whose blank check takes longer between its marks.
inline constexpr CodeSet kBlankCheckSlowest{{166, 168}};
inline constexpr CodeSet kBlankCheckSlow{{208, 208}, {228, 228}, {233, 238}, {300, 300}};
// Devices that are sent every page, blank (all FF) pages too.
inline constexpr CodeSet kEveryPageWritten{
    {29, 29},   {30, 30},   {34, 34},   {37, 37},   {39, 39},   {41, 41},   {42, 42},   {99, 99},
    {100, 100}, {102, 102}, {105, 105}, {116, 116}, {119, 125}, {131, 131}, {135, 135}, {136, 136},
    {140, 140}, {141, 141}, {142, 142}, {144, 144}, {150, 150}, {154, 154}, {165, 165}, {191, 191},
    {227, 227}, {231, 231}, {239, 239}, {240, 240}, {261, 261}, {262, 262}, {307, 307}, {308, 308}};
// Devices whose memory is not read back after it was written.
inline constexpr CodeSet kUnverified{
    {26, 26},   {28, 30},   {34, 34},   {37, 39},   {41, 41},   {42, 42},   {99, 99},   {100, 100},
    {105, 105}, {131, 131}, {135, 135}, {137, 137}, {138, 138}, {140, 140}, {144, 144}, {146, 148},
    {152, 154}, {157, 160}, {162, 162}, {163, 163}, {165, 165}, {169, 176}, {178, 178}, {189, 191},
    {208, 208}, {209, 209}, {215, 220}, {223, 229}, {231, 238}, {240, 248}, {256, 259}, {261, 261},
    {263, 266}, {294, 305}, {307, 307}, {308, 308}};
// Devices that are not sent the closing command "2" of their profile.
inline constexpr CodeSet kClosingTwoSkipped{{28, 28}, {38, 38}, {176, 176}};
// The device whose first image device writes three header pages instead of one.
inline constexpr uint16_t kThreeHeaderPagesCode = 266;

// Service steps after a write: the devices whose default settings can be restored, and those
// whose factory serial number is read and written.
inline constexpr CodeSet kDefaultsGroup{{12, 12}, {25, 25}, {27, 27}, {29, 29},
                                        {30, 30}, {33, 33}, {36, 36}, {37, 37},
                                        {40, 40}, {42, 42}, {61, 61}};
inline constexpr CodeSet kSerialNumberGroup{{28, 28},   {38, 38},   {118, 118}, {134, 134},
                                            {151, 151}, {176, 176}, {230, 230}};

// The devices that restart into their bootloader and are never sent an entry phrase (199 too
// while the RS-485 option is checked).
inline constexpr CodeSet kRestartOnly{
    {28, 28},   {38, 38},   {68, 75},   {80, 85},   {88, 88},   {97, 97},   {101, 101},
    {102, 102}, {109, 109}, {114, 118}, {123, 123}, {134, 134}, {151, 151}, {159, 159},
    {160, 160}, {162, 162}, {163, 163}, {176, 176}, {179, 179}, {189, 189}, {190, 190},
    {193, 198}, {200, 217}, {220, 220}, {223, 226}, {228, 230}, {233, 238}, {249, 253},
    {294, 300}};

// The follow-up wait of a self-programming device on a serial port: the speed the port is opened
// at (none for the other codes)...
inline constexpr CodeSet kFollowUpAt115200{
    {26, 26},   {102, 102}, {119, 125}, {136, 136}, {137, 137}, {146, 148}, {150, 150},
    {152, 152}, {153, 153}, {157, 157}, {158, 158}, {160, 160}, {162, 162}, {163, 163},
    {169, 175}, {178, 178}, {209, 209}, {215, 215}, {216, 216}, {218, 220}, {223, 223},
    {224, 224}, {227, 227}, {229, 229}, {232, 232}, {239, 239}, {241, 248}, {256, 259},
    {263, 266}, {301, 305}};
inline constexpr CodeSet kFollowUpAt4800{{28, 28}, {38, 38}, {176, 176}};
inline constexpr CodeSet kFollowUpAt19200{{29, 29},   {30, 30},   {34, 34},
                                          {37, 37},   {42, 42},   {99, 99},
                                          {135, 135}, {140, 140}, {231, 231}};
inline constexpr CodeSet kFollowUpAt57600{{240, 240}};
// ...its time limits (75 s for the codes of none of these)...
inline constexpr CodeSet kFollowUpLimit15s{{28, 28}, {38, 38}, {176, 176}};
inline constexpr CodeSet kFollowUpLimit45s{
    {29, 29},   {30, 30},   {37, 37},   {42, 42},   {26, 26},   {34, 34},   {39, 39},
    {41, 41},   {99, 99},   {100, 100}, {105, 105}, {137, 137}, {146, 148}, {152, 152},
    {153, 153}, {157, 157}, {158, 158}, {169, 175}, {178, 178}, {209, 209}, {215, 215},
    {216, 216}, {218, 220}, {223, 223}, {224, 224}, {229, 229}, {231, 231}, {232, 232},
    {241, 248}, {256, 259}, {261, 261}, {263, 266}, {301, 305}, {307, 307}, {308, 308}};
inline constexpr CodeSet kFollowUpLimit50s{{160, 160}, {162, 162}, {163, 163}};
inline constexpr CodeSet kFollowUpLimit120s{{165, 165}};
inline constexpr CodeSet kFollowUpLimit90s{{131, 131}, {144, 144}, {154, 154}, {191, 191}};
// ...how it sees the end of the device's programming (the port's presence for the codes of none
// of these)...
inline constexpr CodeSet kFollowUpRunText{{102, 102}, {119, 125}, {136, 136}, {150, 150},
                                          {239, 239}};
inline constexpr CodeSet kFollowUpPrompt{{29, 29},   {30, 30},   {37, 37},   {42, 42},
                                         {135, 135}, {140, 140}, {227, 227}, {240, 240}};
inline constexpr CodeSet kFollowUpHidText{{131, 131}, {144, 144}, {154, 154}, {191, 191}};
inline constexpr CodeSet kFollowUpHidReturn{{41, 41},   {105, 105}, {165, 165},
                                            {261, 261}, {307, 307}};
inline constexpr CodeSet kFollowUpReadyNoReentry{{28, 28}, {38, 38}, {176, 176}};
inline constexpr CodeSet kFollowUpReadyReentry{
    {26, 26},   {34, 34},   {99, 99},   {137, 137}, {146, 148}, {152, 152}, {153, 153},
    {157, 157}, {158, 158}, {160, 160}, {162, 162}, {163, 163}, {169, 175}, {178, 178},
    {209, 209}, {215, 215}, {216, 216}, {218, 220}, {223, 223}, {224, 224}, {229, 229},
    {231, 231}, {232, 232}, {241, 248}, {256, 259}, {263, 266}, {301, 305}};
inline constexpr CodeSet kFollowUpHidStatus{{39, 39}, {100, 100}, {308, 308}};
// The "rdy" devices whose port is closed and opened again when the wait found it already open.
inline constexpr CodeSet kFollowUpReopenIfUnchanged{{232, 232}, {305, 305}};
// ...and where the run goes on after it: the checks after entry, or (restart-only devices but
// these) the next device; every other device enters its bootloader again.
inline constexpr CodeSet kFollowUpToEntryChecks{{29, 29},   {30, 30},   {37, 37},   {42, 42},
                                                {135, 135}, {140, 140}, {227, 227}, {240, 240}};
inline constexpr CodeSet kFollowUpRestartOnlyReentering{
    {28, 28},   {38, 38},   {116, 116}, {160, 160}, {162, 162}, {163, 163}, {176, 176},
    {209, 209}, {215, 215}, {216, 216}, {220, 220}, {223, 223}, {224, 224}, {229, 229}};

// ---- Entry into ISP mode ----
// The families of the entry sequences, each as its row of the entry table lists it.
inline constexpr CodeSet kSealedKeyedEntry{{146, 148}, {152, 153}, {169, 175}, {209, 209},
                                           {215, 216}, {220, 220}, {223, 224}, {229, 229},
                                           {241, 248}, {263, 266}};
inline constexpr CodeSet kBlockKeyedEntry{{157, 158}, {218, 219}, {256, 259}, {301, 304}};
inline constexpr CodeSet kPhraseKeyedEntry{{26, 26},   {137, 137}, {160, 160}, {162, 163},
                                           {232, 232}, {305, 305}};
inline constexpr CodeSet kPortCheckedKeyedEntry{{232, 232}, {305, 305}};
inline constexpr CodeSet kShortOrLongBlockKeyedEntry{{161, 161}, {178, 178}};
inline constexpr CodeSet kShortBlockKeyedEntry{{161, 161}};
inline constexpr CodeSet kLongBlockKeyedEntry{{178, 178}};
inline constexpr CodeSet kBlockReopenEntry{{90, 90}, {93, 93}, {112, 112}, {136, 136}, {150, 150}};
// The bus-or-direct code in its direct form: a block, then the keyed entry at 6400.
inline constexpr CodeSet kDirectBlockKeyedEntry{{kBusOrDirectCode, kBusOrDirectCode}};
inline constexpr CodeSet kSlowKeyedEntry{{28, 28}, {38, 38}, {81, 82}, {97, 97}};
inline constexpr CodeSet kSlowPlainEntry{{109, 109}};
inline constexpr CodeSet kKeyedAt9600Entry{{101, 101}, {114, 115}};
inline constexpr CodeSet kOpenAt9600FirstEntry{{114, 115}};
inline constexpr CodeSet kKeyedBase57600Entry{{51, 51}};
inline constexpr CodeSet kFastKeyedEntry{{149, 149}, {151, 151}, {176, 176}};
inline constexpr CodeSet kCyclingEntry{{12, 12}, {25, 25}, {27, 27}, {29, 30}, {33, 33},
                                       {36, 37}, {40, 40}, {42, 42}, {61, 61}};
inline constexpr CodeSet kCyclingWithParameterEntry{{29, 30}, {37, 37}, {42, 42}};
inline constexpr CodeSet kFixedEntry{{17, 17}, {31, 32}};
inline constexpr CodeSet kSlowTableEntry{{21, 23}, {49, 49}, {52, 52}, {65, 65}, {92, 92}};
inline constexpr CodeSet kMidTableEntry{{65, 65}};
inline constexpr CodeSet kFastTableEntry{{35, 35}, {102, 103}, {123, 123}, {127, 127}};
inline constexpr CodeSet kBusSlotEntry{{14, 16}, {20, 20}, {59, 60}, {227, 227}};
// Each bus-slot module has texts of its own.
inline constexpr CodeSet kBusSlot14Entry{{14, 14}};
inline constexpr CodeSet kBusSlot15Entry{{15, 15}};
inline constexpr CodeSet kBusSlot16Entry{{16, 16}};
inline constexpr CodeSet kBusSlot20Entry{{20, 20}};
inline constexpr CodeSet kBusSlot59Entry{{59, 59}};
inline constexpr CodeSet kBusSlot60Entry{{60, 60}};
inline constexpr CodeSet kBusSlot227Entry{{227, 227}};
inline constexpr CodeSet kUnlockChallengeEntry{{166, 168}};
inline constexpr CodeSet kRadioRelayEntry{{179, 179}};
inline constexpr CodeSet kPowerCycleIdentifyEntry{{208, 208}, {210, 214}, {228, 228},
                                                  {233, 238}, {249, 253}, {300, 300}};
// Bus modules on a COM port (159 over a COM port): no entry sequence, the bus run takes over.
inline constexpr CodeSet kBusModulesWithoutEntry{{159, 159}, {190, 190}, {193, 207},
                                                 {217, 217}, {225, 226}, {294, 299}};
// Bus modules that take long to restart: the bus run waits 60 steps of 1000 ms for them.
inline constexpr CodeSet kSlowRestartModules{{190, 190}, {217, 217}, {225, 226}, {294, 299}};
// The expander bus run. The families the group engine updates all at once by broadcast (the
// others, 193..207 and 199 on RS-485, are served one address at a time):
inline constexpr CodeSet kGroupBusFamilies{{159, 159}, {190, 190}, {217, 217},
                                           {225, 226}, {294, 299}};
// ... those of them found by the range search (the others by the mask tree):
inline constexpr CodeSet kRangeSearchFamilies{{190, 190}, {217, 217}, {225, 226}, {294, 299}};
// The family whose modules wait in their bootloaders: one mask tree finds them, no nudge.
inline constexpr uint16_t kBootloaderWaitingFamily = 159;
// The family of one ISP module at address 127: confirmed erase and block writes, no prepare,
// identified after its restart and verified by the version comparison.
inline constexpr uint16_t kSingleIspModuleFamily = 225;
// The module served over USB or over a COM port.
inline constexpr uint16_t kUsbOrSerialModule = 159;
inline constexpr CodeSet kWithoutEntrySequence{{117, 117}, {139, 139}};
inline constexpr CodeSet kServiceFunctionEntry{{53, 55},   {68, 75},   {80, 80},   {83, 85},
                                               {88, 88},   {111, 111}, {118, 122}, {124, 126},
                                               {132, 132}, {134, 134}, {143, 143}, {230, 230}};
inline constexpr CodeSet kServiceEntryAt38400{{2, 2}, {45, 45}};
inline constexpr CodeSet kServiceEntryAt9600{{4, 4}, {44, 44}, {110, 110}};
inline constexpr CodeSet kPlainPromptAt38400Entry{{46, 46}};
inline constexpr CodeSet kPhrasePromptEntry{{1, 1},   {6, 6},     {9, 9},   {19, 19},
                                            {56, 58}, {66, 66},   {104, 104}, {254, 255}};
inline constexpr CodeSet kPhrasePromptAt38400Entry{{66, 66}};
inline constexpr CodeSet kPhrasePromptAt9600Entry{{255, 255}};
inline constexpr CodeSet kRandomPhraseEntry{{6, 6}, {57, 57}};
inline constexpr CodeSet kSplitPhraseEntry{{19, 19}, {56, 56}, {104, 104}};
inline constexpr CodeSet kDoubleFfBlockEntry{{67, 67}, {89, 89},   {91, 91},  {94, 94},
                                             {113, 113}, {128, 128}, {133, 133}};
inline constexpr CodeSet kDoubleFfBlockAt1200{{67, 67}, {89, 89}};
inline constexpr CodeSet kDoubleFfKeyedAt9600Entry{{91, 91}};
inline constexpr CodeSet kDoubleFfPreBlockEntry{{94, 94}};
inline constexpr CodeSet kDoubleFfBlockFastKeyed{{94, 94}, {113, 113}, {128, 128}, {133, 133}};
inline constexpr CodeSet kFfTrainEntry{{76, 78}, {239, 239}, {79, 79}};
inline constexpr CodeSet kFfTrainAt115200Entry{{79, 79}};
inline constexpr CodeSet kBlockThenFfEntry{{50, 50}, {62, 62}};
inline constexpr CodeSet kVariantBlockThenFfEntry{{62, 62}};
inline constexpr CodeSet kRkBlockReopenEntry{{95, 95}, {129, 129}};
inline constexpr CodeSet kPhraseReopenEntry{{3, 3},   {5, 5},   {8, 8},  {13, 13},
                                            {47, 48}, {18, 18}};
inline constexpr CodeSet kPhraseReopenFrom57600Entry{{18, 18}};
inline constexpr CodeSet kPhraseAt115200Entry{{63, 64}};
inline constexpr CodeSet kAnnounceBlockEntry{{116, 116}};
inline constexpr CodeSet kRequestPromptEntry{{7, 7}, {10, 10}};
inline constexpr CodeSet kRequest9Entry{{7, 7}};
inline constexpr CodeSet kRequest7Entry{{10, 10}};
inline constexpr CodeSet kModemLineEntry{{11, 11}};
inline constexpr CodeSet kCommandPromptEntry{{34, 34}, {99, 99}, {231, 231}};
inline constexpr CodeSet kSplitBlockPromptEntry{{135, 135}, {140, 140}};
inline constexpr CodeSet kBlockAt57600Entry{{240, 240}};
// They restart as USB-serial devices: the port goes away and comes back.
inline constexpr CodeSet kRestartBlockEntry{{43, 43}, {87, 87}, {96, 96}, {98, 98}, {130, 130}};

// The operator's instructions of the first pass.
inline constexpr CodeSet kPowerCycleFirst{{51, 51}};
inline constexpr CodeSet kServiceFunctions11To15{{2, 2}, {45, 45}};
inline constexpr CodeSet kServiceFunction244{{4, 4}, {44, 44}, {110, 110}};
inline constexpr CodeSet kServiceFunction09{{53, 55}, {95, 95}, {129, 129}};
inline constexpr CodeSet kLineCheckingCodes{{39, 39}, {100, 100}, {308, 308}};
// ... and of a re-entry while the operator still has to be told.
inline constexpr CodeSet kReentryStartingPrompt{{159, 159}, {166, 168}, {179, 179}, {189, 190},
                                                {217, 217}, {226, 226}, {294, 299}};
inline constexpr CodeSet kReentryWithoutPrompt{{193, 208}, {210, 214}, {228, 228},
                                               {233, 238}, {249, 253}, {300, 300}};
inline constexpr CodeSet kReentryPowerCyclePrompt{
    {26, 26},   {28, 30},   {34, 34},   {37, 39},   {42, 42},   {53, 55},   {63, 63},
    {64, 64},   {67, 85},   {88, 91},   {93, 95},   {97, 97},   {99, 102},  {109, 109},
    {111, 113}, {117, 126}, {128, 128}, {129, 129}, {132, 137}, {140, 140}, {143, 143},
    {146, 153}, {157, 157}, {158, 158}, {160, 163}, {169, 176}, {178, 178}, {209, 209},
    {215, 215}, {216, 216}, {218, 220}, {223, 225}, {229, 232}, {239, 248}, {256, 259},
    {263, 266}, {301, 305}, {308, 308}};

// The ready banner after the entry: who gets none, who gets none after a re-entry, who announces
// it without being asked, and who answers with the dashed form.
inline constexpr CodeSet kWithoutReadyBanner{{166, 168}, {179, 179}, {208, 208}, {210, 214},
                                             {228, 228}, {233, 238}, {249, 253}, {300, 300}};
inline constexpr CodeSet kWithoutReadyBannerOnReentry{
    {43, 43},   {87, 87},   {96, 96},   {98, 98},   {130, 130}, {159, 159},
    {190, 190}, {193, 198}, {200, 207}, {217, 217}, {225, 226}, {294, 299}};
inline constexpr CodeSet kAnnouncingReadyBanner{{43, 43}, {87, 87}, {96, 96},
                                                {98, 98}, {116, 116}, {130, 130}};
inline constexpr CodeSet kDashedReadyBanner{{232, 232}, {305, 305}};
// The status of the banner names the card address of these.
inline constexpr CodeSet kCardAddressInReadyStatus{{14, 16}, {20, 20}};

// Raising the line speed after the entry (199 too, to 19200, in its direct form).
inline constexpr CodeSet kRaiseTo6400{{21, 21}};
inline constexpr CodeSet kRaiseTo38400{{52, 52}};
inline constexpr CodeSet kRaiseTo115200{{34, 34},   {90, 90},   {99, 99},  {112, 112},
                                        {143, 143}, {149, 149}, {231, 231}};
inline constexpr CodeSet kRaiseTo19200{{49, 49}, {92, 92}};

static_assert(kReentryPowerCyclePrompt.size() == 129);

// No device type: no firmware was loaded, or the bootloader reported none.
inline constexpr uint16_t kNoDeviceType = 0;
// The highest code any list here holds: the device records are tabled up to it.
inline constexpr uint16_t kHighestDeviceTypeCode = 308;
static_assert(kCatalogueCodes.last() == kHighestDeviceTypeCode);
static_assert(kKnownPackageTypes.last() <= kHighestDeviceTypeCode);

}  // namespace isp
