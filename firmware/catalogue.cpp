/*
 * Loads firmware images into the shared image buffer, either from the program's own container file
 * or from a named resource, and at start-up builds the catalogue of slots and list entries.
 * ReadFiles calls OpenFile once per block number until a load ends with RequestedBlock back at 0.
 * Each Load first runs LoadImage, then decodes the header and takes the device type from it or
 * from the operator, then sets the caption. While CatalogueBuilt is false, Load also records the
 * image. A load by type copies the image from a slot instead of reading the file, so the slots
 * must be filled before such loads.
 */
#include "firmware/catalogue.h"

#include <algorithm>
#include <cstdio>

#include "firmware/container.h"
#include "firmware/device_catalogue.h"
#include "firmware/device_sets.h"
#include "firmware/file_map.h"
#include "firmware/image_layout.h"

namespace isp {
namespace {

// Descriptions and list texts are cut to this many characters.
constexpr size_t kShortStringMax = 255;
constexpr std::string_view kLineBreak = "\r\n";

// Only the first CR LF goes, joining the display name and the version line: "Name\r\n v13" becomes
// "Name v13".
std::string WithoutFirstLineBreak(std::string text) {
  if (size_t at = text.find(kLineBreak); at != std::string::npos) text.erase(at, 2);
  return text;
}

std::string TrimTrailingSpaces(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// A valid text "13 2012-03-01  " gives " v13 2012-03-01", because trailing spaces are trimmed
// before the leading space is added.
std::string VersionLineOf(const VersionText& version) {
  std::string line;
  switch (version.status()) {
    case HeaderStatus::kLegacy:
      line = "v" + std::string(version.text().substr(0, 4));
      break;
    case HeaderStatus::kValid:
      line = "v" + std::string(version.text());
      break;
    default:
      line = "???";
  }
  return " " + TrimTrailingSpaces(line);
}

namespace {

// Descriptions naming both modem chips lose the newer one for firmware built before the first
// version that supports it.
constexpr std::string_view kBothModems = "SIM300/SIM900";
constexpr std::string_view kNewerModem = "/SIM900";
constexpr std::string_view kFirstWithNewerModem = "13 2012-03-01";

void ApplyModemRule(std::string& description, const VersionText& version) {
  if (description.find(kBothModems) == std::string::npos) return;
  if (version.status() != HeaderStatus::kValid) return;
  // Minor version and date: the text from its third character, e.g. "13 2012-03-01".
  std::string_view text = version.text();
  // At most 13 characters are compared as strings, so "12 2011-05-10" sorts below "13 2012-03-01"
  // and loses "/SIM900". A text of two characters or fewer gives an empty view, which also sorts
  // below and loses it.
  std::string_view minor_and_date = text.size() > 2 ? text.substr(2, 13) : std::string_view();
  if (minor_and_date < kFirstWithNewerModem) {
    // The find cannot miss, since kBothModems contains kNewerModem.
    description.erase(description.find(kNewerModem), kNewerModem.size());
  }
}

}  // namespace

void FirmwareLoader::SetCaption(std::string_view text) {
  // A frozen caption ignores every change until ReadFiles clears the freeze before reloading panel
  // family A.
  if (set_.CaptionFrozen) return;
  set_.Caption = text;
  operator_.SetFirmwareCaption(text);
}

void FirmwareLoader::ShowInfo() {
  if (set_.slots.empty()) return;
  set_.InfoVisible = true;
  operator_.ShowInfoCommand();
}

void FirmwareLoader::SetFamilyCaption(const FamilyGroupRow& row) {
  const FamilyCaption& rule = row.caption;
  // Until a slot is recorded, the family caption is replaced by the plain firmware description.
  if (rule.description_until_slots && set_.slots.empty()) {
    SetCaption(set_.FirmwareDescription);
    return;
  }
  if (rule.shows_info) ShowInfo();
  std::string text(row.name);
  if (rule.with_version) text += std::string(kLineBreak) + set_.VersionLine;
  SetCaption(text);
  if (rule.freezes) set_.CaptionFrozen = true;
}

void FirmwareLoader::ChooseCaption(bool slot_selected) {
  const auto groups = FamilyGroups();
  // The first group's caption wins even when a slot was selected.
  if (IsPresent(groups[0], set_.LoadedTypes)) {  // the expanders come first
    SetFamilyCaption(groups[0]);
    return;
  }
  if (slot_selected) {
    SetCaption(set_.FirmwareDescription);
    return;
  }
  for (const FamilyGroupRow& row : groups.subspan(1)) {
    if (IsPresent(row, set_.LoadedTypes)) {
      SetFamilyCaption(row);
      return;
    }
  }
  SetCaption(set_.FirmwareDescription);
}

bool FirmwareLoader::ChooseDeviceType() {
  DeviceChoiceRequest request{
      std::string(kChooseDeviceCaption), std::string(kChooseDeviceInfo), {}};
  for (uint16_t code = 1; code <= kLargestListedCode; ++code) {
    uint16_t looked_up = code;
    DeviceTypeInfo info = CatalogueLookup(looked_up);
    // The lookup can rewrite the code it is given. Codes that come back changed are skipped, so
    // each listed device appears under its own code only.
    if (looked_up != code) continue;
    request.items.push_back({std::string(info.display_name) + std::string(info.chip_note), code});
  }
  // The sort is stable, so items with equal text keep their ascending code order.
  std::stable_sort(request.items.begin(), request.items.end(),
                   [](const ChoiceItem& a, const ChoiceItem& b) { return a.text < b.text; });
  for (;;) {  // confirming with nothing selected shows the dialog again
    DialogAnswer answer = operator_.ChooseDevice(request);
    if (!answer.confirmed) return false;
    // An out-of-range selection, such as -1 for nothing, falls through and the dialog is shown
    // again. Only cancelling returns false.
    if (answer.selected >= 0 && answer.selected < int(request.items.size())) {
      set_.DeviceTypeCode = request.items[size_t(answer.selected)].value;
      set_.LastChosenType = set_.DeviceTypeCode;
      return true;
    }
  }
}

void FirmwareLoader::Fatal(std::string_view text) {
  operator_.ShowError(text);
  operator_.RequestApplicationEnd();
  set_.EndRequested = true;
}

FirmwareLoader::Loaded FirmwareLoader::LoadImage(std::string_view resource_name,
                                                 uint32_t resource_size, uint16_t type,
                                                 bool by_block, bool* slot_selected) {
  if (!resource_name.empty()) {
    set_.DeviceTypeCode = 0;
    set_.HeaderType = 0;  // a resource whose header gives no type must not keep an older one
    SetCaption("");
    set_.FirmwareFileName.clear();
    std::optional<std::span<const uint8_t>> bytes =
        source_.resources ? source_.resources->FindData(resource_name) : std::nullopt;
    set_.SizeClass = SizeClassFor(resource_size);
    // A resource that is missing, or whose size has no size class, fails before the buffer is
    // touched.
    if (!bytes || !set_.SizeClass) return Loaded::kFailed;
    set_.BlockSize = resource_size;
    return LoadResourceImage(*bytes, resource_size, set_.Image) == LoadError::kNone
               ? Loaded::kImage
               : Loaded::kFailed;
  }

  if (set_.CatalogueBuilt && type == 0 && !by_block) {
    // The last code in kDefaultTypePriority that is loaded wins, because later matches overwrite
    // earlier ones.
    for (uint16_t code : kDefaultTypePriority) {
      if (set_.LoadedTypes[code]) type = code;
    }
  }
  const FirmwareSlot* slot = nullptr;
  if (type != 0) {
    for (const FirmwareSlot& s : set_.slots) {
      // The last matching slot wins. With Overwrite set, every slot matches, so the last slot is
      // taken whatever its type.
      if (s.type == type || set_.Overwrite) slot = &s;
    }
    // A block number past the slot count ends the set. For example, with 3 slots and
    // RequestedBlock 4, the count resets to 0 and nothing is loaded.
    if (set_.slots.size() < set_.RequestedBlock) {
      set_.RequestedBlock = 0;
      return Loaded::kNothing;
    }
    if (slot == nullptr) return Loaded::kFailed;  // the requested type is in no slot
    set_.BlockSize = slot->block_size;
    set_.BlockKind = slot->kind;
  }

  std::optional<FileMap> file;
  std::optional<BlockLocation> block;
  // Without a slot, block RequestedBlock is read from the executable.
  if (slot == nullptr) {
    file = FileMap::Open(source_.executable_path, nullptr);
    if (!file) return Loaded::kFailed;
    block = LocateBlock(file->bytes(), set_.RequestedBlock);
    if (!block) {
      set_.RequestedBlock = 0;  // the end of the set
      return Loaded::kNothing;
    }
    set_.BlockSize = block->block_size;
    set_.BlockKind = block->kind;
  }

  // These are cleared so that a header without a valid type leaves no type behind.
  set_.DeviceTypeCode = 0;
  set_.HeaderType = 0;
  SetCaption("");
  // Only size-class blocks need a size class; the other kinds carry their layout in the block.
  if (set_.BlockKind == BlockKind::kSizeClass) {
    set_.SizeClass = SizeClassFor(set_.BlockSize);
    if (!set_.SizeClass) return Loaded::kFailed;
  }
  *slot_selected = slot != nullptr;
  if (slot != nullptr) {
    // The slot's image is copied into the buffer as stored.
    std::span<uint8_t> out = set_.Image.BeginLoad(slot->image.size());
    std::copy(slot->image.begin(), slot->image.end(), out.begin());
    return Loaded::kImage;
  }
  return LoadBlockImage(file->bytes(), *block, set_.Image) == LoadError::kNone ? Loaded::kImage
                                                                               : Loaded::kFailed;
}

void FirmwareLoader::OpenFile(std::string_view resource_name, uint32_t resource_size,
                              uint16_t type) {
  Load(resource_name, resource_size, type, /*by_block=*/false);
}

void FirmwareLoader::OpenBlock(uint16_t block) {
  set_.RequestedBlock = block;
  Load("", 0, 0, /*by_block=*/true);
}

void FirmwareLoader::Load(std::string_view resource_name, uint32_t resource_size, uint16_t type,
                          bool by_block) {
  // These are reset so that LoadImage starts from a clean state and nothing carries over from the
  // previous load.
  set_.SizeClass.reset();
  set_.BlockSize = 0;
  set_.BlockKind = BlockKind::kSizeClass;
  bool slot_selected = false;
  switch (LoadImage(resource_name, resource_size, type, by_block, &slot_selected)) {
    // kNothing leaves the buffer and codes untouched; ReadFiles sees the end through
    // RequestedBlock being 0.
    case Loaded::kNothing:
      return;
    case Loaded::kFailed:
      // Whatever failed, the image buffer no longer holds the firmware of these codes.
      set_.DeviceTypeCode = 0;
      set_.HeaderType = 0;
      set_.RequestedBlock = 0;
      SetCaption(kFileReadError);
      return;
    case Loaded::kImage:
      break;
  }

  ImageIdentity id =
      DecodeImageHeader(set_.BlockKind, set_.SizeClass, set_.BlockSize, set_.Image.all());
  set_.Version = id.header.version;
  set_.LanguageCode = id.header.language;
  set_.ClockFlag = id.clock_flag;
  set_.VersionLine = VersionLineOf(set_.Version);
  // Only a valid header supplies the type. Otherwise DeviceTypeCode stays 0 and the operator is
  // asked below.
  if (set_.Version.status() == HeaderStatus::kValid) {
    set_.DeviceTypeCode = id.header.type;
    set_.HeaderType = set_.DeviceTypeCode;
  }

  set_.Overwrite = false;
  if (source_.overwrite_argument) {
    // With OVERWRITE, the last type the operator chose replaces the header's type. If that is
    // still 0, the chooser opens.
    set_.DeviceTypeCode = set_.LastChosenType;
    set_.Overwrite = true;
  }

  if (set_.DeviceTypeCode == 0 && !ChooseDeviceType()) return;  // cancelled: the image stays

  DeviceTypeInfo info = CatalogueLookup(set_.DeviceTypeCode);
  set_.FirmwareDescription =
      std::string(info.display_name) + std::string(kLineBreak) + set_.VersionLine;
  ApplyModemRule(set_.FirmwareDescription, set_.Version);
  set_.FirmwareDescription.resize(std::min(set_.FirmwareDescription.size(), kShortStringMax));

  // A known type that is already loaded marks the block as doubled. It is still recorded, and
  // Fatal follows after recording.
  const bool known = kKnownPackageTypes.has(set_.HeaderType);
  const bool doubled = known && set_.LoadedTypes[set_.HeaderType];
  if (known) set_.LoadedTypes[set_.HeaderType] = true;

  ChooseCaption(slot_selected);

  // The image is recorded only while ReadFiles builds the catalogue.
  if (!set_.CatalogueBuilt) RecordInCatalogue(known, doubled);
  if (resource_name.empty()) set_.FirmwareFileName = source_.executable_path;
}

void FirmwareLoader::RecordInCatalogue(bool known, bool doubled) {
  if (known) {
    // A full slot list, or a block too large for the image buffer, ends the application instead of
    // recording the image.
    if (set_.slots.size() >= size_t(kMaxSlots) || int64_t(set_.BlockSize) - 5 >= int64_t(ImageBuffer::kSize)) {
      Fatal(kNoSpaceMessage);
    } else {
      const auto image = set_.Image.image();
      set_.slots.push_back(
          {set_.HeaderType, set_.BlockSize, set_.BlockKind, {image.begin(), image.end()},
           set_.LanguageCode});
    }
  }

  uint16_t code = set_.DeviceTypeCode;
  std::string text = WithoutFirstLineBreak(set_.FirmwareDescription) +
                     std::string(CatalogueLookup(code).chip_note);
  text.resize(std::min(text.size(), kShortStringMax));
  // Entries are re-sorted after each insert to keep the sorted-by-text rule.
  if (set_.entries.size() >= size_t(kMaxListEntries)) {
    Fatal(kNoSpaceMessage);
  } else {
    set_.entries.push_back(
        {std::move(text), BlockIdentifier(set_.BlockKind, set_.BlockSize, set_.Image.all())});
    std::stable_sort(
        set_.entries.begin(), set_.entries.end(),
        [](const FirmwareListEntry& a, const FirmwareListEntry& b) { return a.text < b.text; });
  }

  if (doubled) Fatal(kDoublyDefinedMessage);
}

void FirmwareLoader::ReadFiles() {
  set_.entries.clear();
  set_.SetListing.clear();
  set_.RequestedBlock = 0;
  // Block numbers start at 1. A failed or missing block resets RequestedBlock to 0, which stops
  // the loop and skips the listing line.
  do {
    ++set_.RequestedBlock;
    OpenFile("", 0, 0);
    if (set_.RequestedBlock != 0) {
      uint16_t header_type = set_.HeaderType;
      char number[8];
      // Block 3 gives " 3: ".
      std::snprintf(number, sizeof number, "%2u: ", unsigned(set_.RequestedBlock));
      set_.SetListing.push_back(number + WithoutFirstLineBreak(set_.FirmwareDescription) +
                                std::string(CatalogueLookup(header_type).chip_note));
    }
    // Once the set is known to be unusable the application ends: reading on would only repeat
    // the error for every further block.
  } while (set_.RequestedBlock != 0 && !set_.EndRequested);

  set_.CatalogueBuilt = true;
  // Manual selection is offered only for a package of several blocks in which no family group is
  // present.
  set_.ShowManualSelect = set_.SetListing.size() > 1;
  bool incomplete = false;
  bool panel_a_incomplete = false;
  for (const FamilyGroupRow& row : FamilyGroups()) {
    if (!IsPresent(row, set_.LoadedTypes)) continue;
    set_.ShowManualSelect = false;
    if (IsComplete(row, set_.LoadedTypes)) continue;
    incomplete = true;
    panel_a_incomplete = panel_a_incomplete || row.group == FamilyGroup::kPanelFamilyA;
  }

  // For an incomplete panel family A, the last loaded code in kPanelFamilyADefaultOrder is kept.
  // All members are then unmarked and that code is reloaded from its slot. If keep is 0, the
  // default priority picks the type.
  if (panel_a_incomplete) {
    uint16_t keep = 0;
    for (uint16_t code : kPanelFamilyADefaultOrder) {
      if (set_.LoadedTypes[code]) keep = code;
    }
    kPanelFamilyAMembers.ForEach([&](uint16_t code) { set_.LoadedTypes[code] = false; });
    set_.CaptionFrozen = false;
    OpenFile("", 0, keep);
  }
  // One warning covers all incomplete families.
  if (incomplete) operator_.ShowWarning(kIncompleteSetMessage);
}

}  // namespace isp
