// The firmware set of the package: read once at start-up into slots, listed, checked for
// completeness by family, and afterwards loaded into the image buffer by device-type code, by
// block number, by the operator's choice or from a named resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/block_kind.h"
#include "firmware/family_groups.h"
#include "firmware/image_buffer.h"
#include "firmware/resources.h"
#include "firmware/size_classes.h"
#include "firmware/version_header.h"
#include "base/operator.h"

namespace isp {

inline constexpr int kMaxSlots = 20;
inline constexpr int kMaxListEntries = 20;

struct FirmwareSlot {
  uint16_t type = 0;           // HeaderType of the image
  uint32_t block_size = 0;     // N
  BlockKind kind = BlockKind::kSizeClass;
  std::vector<uint8_t> image;  // N - 4 bytes
  uint8_t language = kLanguageNotGiven;  // LanguageCode of the image
};

struct FirmwareListEntry {
  std::string text;        // description on one line, then the ChipNote
  std::string identifier;  // four identifier bytes for kinds 1 and 2, empty for kind 0
};

// The state of the firmware set, by the names the system uses for it.
struct FirmwareSet {
  std::vector<FirmwareSlot> slots;
  std::vector<FirmwareListEntry> entries;  // kept sorted by text
  std::vector<std::string> SetListing;     // one line per block read at start-up
  TypeSet LoadedTypes;

  bool CatalogueBuilt = false;
  uint16_t RequestedBlock = 0;
  uint16_t DeviceTypeCode = 0;
  uint16_t HeaderType = 0;
  uint16_t LastChosenType = 0;
  std::string FirmwareDescription;  // display name, CR LF, version line
  std::string VersionLine;          // " v" + version, or " ???"
  std::string FirmwareFileName;     // the executable's path once a firmware was loaded
  std::string Caption;              // the firmware caption
  bool InfoVisible = false;         // the Info command was made visible
  bool ShowManualSelect = false;
  bool CaptionFrozen = false;
  bool Overwrite = false;     // the OVERWRITE flag
  bool EndRequested = false;  // a fatal package error asked the application to end

  // The image being loaded or last loaded.
  uint32_t BlockSize = 0;  // N
  isp::BlockKind BlockKind = isp::BlockKind::kSizeClass;
  std::optional<ImageSizeClass> SizeClass;
  VersionText Version;
  uint8_t LanguageCode = kLanguageNotGiven;
  uint8_t ClockFlag = 1;
  ImageBuffer Image;

  HeaderStatus header_status() const { return Version.status(); }
  int memory_profile() const { return SizeClass ? SizeClass->memory_profile : kNoProfile; }
};

// Where the loader finds the package and what the command line says about it.
struct FirmwareSource {
  std::string executable_path;               // the program's own file: the container
  const ResourceStore* resources = nullptr;  // the named "Data" resources
  bool overwrite_argument = false;           // argument 1 of the command line is "OVERWRITE"
};

class FirmwareLoader {
 public:
  FirmwareLoader(FirmwareSet& set, FirmwareSource source, Operator& op)
      : set_(set), source_(std::move(source)), operator_(op) {}
  // Where the package is read from next (a test points the loader at a package it built).
  void set_source(FirmwareSource source) { source_ = std::move(source); }

  // Reads the whole package at start-up into slots, list entries and the listing, checks the
  // families, and warns of an incomplete set.
  void ReadFiles();

  // Loads one firmware into the image buffer: the named resource of size `resource_size` when a
  // name is given; otherwise the firmware of device type `type` (0: the default), or block
  // RequestedBlock when no type applies.
  void OpenFile(std::string_view resource_name, uint32_t resource_size, uint16_t type);
  // Loads block `block` of the package, whatever type the set would default to: the firmware
  // the operator chose by its line of SetListing. Leaves RequestedBlock at `block`, or at 0 when
  // the package has no such block.
  void OpenBlock(uint16_t block);

 private:
  // How the first steps of a load ended: an image in the buffer, nothing changed, or a failure.
  enum class Loaded { kImage, kNothing, kFailed };
  Loaded LoadImage(std::string_view resource_name, uint32_t resource_size, uint16_t type,
                   bool by_block, bool* slot_selected);
  void Load(std::string_view resource_name, uint32_t resource_size, uint16_t type, bool by_block);
  void SetCaption(std::string_view text);
  void SetFamilyCaption(const FamilyGroupRow& row);
  void ShowInfo();
  void ChooseCaption(bool slot_selected);
  bool ChooseDeviceType();
  void RecordInCatalogue(bool known, bool doubled);
  void Fatal(std::string_view text);

  FirmwareSet& set_;
  FirmwareSource source_;
  Operator& operator_;
};

// The version line of a firmware: " v" and the version (the first four characters of a legacy
// one), or " ???" when it has none.
std::string VersionLineOf(const VersionText& version);

// Messages of the loader.
inline constexpr std::string_view kFileReadError = "File read error";
inline constexpr std::string_view kNoSpaceMessage = "No space to load firmwares.";
inline constexpr std::string_view kDoublyDefinedMessage = "Doubly defined firmware.";
inline constexpr std::string_view kIncompleteSetMessage = "Incomplete set of firmwares.";
inline constexpr std::string_view kChooseDeviceCaption = "Choose device";
inline constexpr std::string_view kChooseDeviceInfo =
    "Unknown firmware in file. Please choose device to continue.";

}  // namespace isp
