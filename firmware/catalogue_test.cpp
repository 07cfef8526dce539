/*
 * Tests the firmware loader against packages each test builds for itself. Every test synthesizes
 * firmware images, packs them into a container file in the test temp folder, and drives
 * FirmwareLoader's ReadFiles and OpenFile through a scripted operator. It then checks the
 * resulting FirmwareSet fields and the operator's recorded events. Fw describes one firmware, and
 * ImageOf and PackageOf turn a list of them into package bytes. The CatalogueTest fixture owns the
 * set, the memory resources, the operator and the file path, and builds a fresh loader for every
 * call, so results carry from one call to the next only through those members.
 */
#include "firmware/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "firmware/block_scrambling.h"
#include "firmware/container.h"
#include "firmware/device_catalogue.h"
#include "firmware/device_sets.h"
#include "firmware/family_groups.h"
#include "firmware/markers.h"
#include "firmware/size_classes.h"
#include "tools/isp-pack/image_synth.h"
#include "tools/isp-pack/package_writer.h"
#include "ui/scripted_operator.h"

namespace isp {
namespace {

// One firmware of a test package.
struct Fw {
  // Header device type. With a header format that carries no type, 0 gives a block whose header
  // names no device type (see Unknown()).
  uint16_t type = 0;
  std::string version = "1.00";
  std::string date = "2026-01-01";
  int format = 5;  // header format; 0: no header at all
  // Cast to BlockKind: 0 is sized by a size class (kSizeClass), while 1 and 2 take their own image
  // size and identifier (kind 1 loads as kHeaderAtEnd).
  uint8_t kind = 0;
  std::string identifier = {};  // kinds 1 and 2
  uint32_t image_size = 2000;   // kinds 1 and 2
};

// The version line a default Fw produces, built as " v" + version + " " + date, exactly as the
// modem test builds it.
constexpr std::string_view kVersionLine = " v1.00 2026-01-01";

// Block size of the size class for memory profile 22. Every kind-0 image is synthesized at this
// size, and a resource of this size loads with memory_profile() 22.
uint32_t SmallBlockSize() { return SizeClassForProfile(22)->block_size; }

// Turns one Fw into raw image bytes with a per-call seed. A synthesis failure records a test
// failure but still returns whatever the image vector holds.
std::vector<uint8_t> ImageOf(const Fw& fw, uint64_t seed) {
  pack::ImageShape shape;
  shape.kind = BlockKind(fw.kind);
  shape.seed = seed;
  // Kind 0 is shaped by its block size (the stored image is 4 bytes shorter, leaving room for the
  // check value). Kinds 1 and 2 are shaped by image size, and their block size is image size + 4.
  if (fw.kind == 0) {
    shape.block_size = SmallBlockSize();
  } else {
    shape.image_size = fw.image_size;
    shape.identifier = fw.identifier;
  }
  // Format 0 leaves shape.header unset, so the image has no header at all. The header name is
  // always left empty.
  if (fw.format != 0) {
    shape.header = pack::HeaderFields{
        .format = fw.format, .type = fw.type, .version = fw.version, .date = fw.date, .name = {}};
  }
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(pack::SynthesizeImage(shape, &image, &error)) << error;
  return image;
}

// Builds a whole package in block order. Block i uses seed 100 + i, so two blocks with equal
// fields still get different images.
std::vector<uint8_t> PackageOf(const std::vector<Fw>& fws) {
  std::vector<pack::PackageBlock> blocks;
  for (size_t i = 0; i < fws.size(); ++i) {
    blocks.push_back({fws[i].kind, ImageOf(fws[i], 100 + i)});
  }
  std::vector<uint8_t> package;
  std::string error;
  EXPECT_TRUE(pack::BuildPackage({}, blocks, &package, &error)) << error;
  return package;
}

// One default Fw per listed type, in the given order.
std::vector<Fw> OfTypes(std::initializer_list<uint16_t> types) {
  std::vector<Fw> fws;
  for (uint16_t t : types) fws.push_back({.type = t});
  return fws;
}

// Default Fws for every type from first to last inclusive. The counter is unsigned so that last =
// 65535 still ends the loop instead of wrapping a uint16_t.
std::vector<Fw> OfRange(uint16_t first, uint16_t last) {
  std::vector<Fw> fws;
  for (unsigned t = first; t <= last; ++t) fws.push_back({.type = uint16_t(t)});
  return fws;
}

// Catalogue display name of a code, copied into a std::string.
std::string NameOf(uint16_t code) { return std::string(CatalogueLookup(code).display_name); }
// Catalogue chip note of a code. It may be empty, and it is appended directly after the name or
// version line.
std::string NoteOf(uint16_t code) { return std::string(CatalogueLookup(code).chip_note); }

// The choose-device list as the operator sees it: every catalogue code, sorted by text.
std::vector<ChoiceItem> ExpectedChoiceList() {
  std::vector<ChoiceItem> items;
  // Walks codes 1..kLargestListedCode, keeping only those the catalogue knows. stable_sort keeps
  // equal texts in ascending code order, and Choose relies on this order matching the dialog's,
  // since it answers by index.
  for (uint16_t code = 1; code <= kLargestListedCode; ++code) {
    if (CatalogueKnows(code)) items.push_back({NameOf(code) + NoteOf(code), code});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const ChoiceItem& a, const ChoiceItem& b) { return a.text < b.text; });
  return items;
}

// The operator's answer that picks `code` in the choose-device dialog.
DialogAnswer Choose(uint16_t code) {
  const std::vector<ChoiceItem> items = ExpectedChoiceList();
  for (size_t i = 0; i < items.size(); ++i) {
    // The answer confirms and selects the code's position, e.g. the fourth item gives {true, 3}.
    if (items[i].value == code) return {true, int(i)};
  }
  // An unlisted code records a failure and returns a default-constructed answer.
  ADD_FAILURE() << "code " << code << " is not offered";
  return {};
}

// Slot types in slot order, for comparing against block order.
std::vector<uint16_t> SlotTypes(const FirmwareSet& set) {
  std::vector<uint16_t> types;
  for (const FirmwareSlot& s : set.slots) types.push_back(s.type);
  return types;
}

// Entry texts in list order.
std::vector<std::string> EntryTexts(const FirmwareSet& set) {
  std::vector<std::string> texts;
  for (const FirmwareListEntry& e : set.entries) texts.push_back(e.text);
  return texts;
}

// A package file of the test's own, read the way the program reads itself at start-up.
class CatalogueTest : public ::testing::Test {
 protected:
  // Builds a per-test file path. Parameterized test names contain '/', which is replaced by '_' so
  // the name stays a single file name.
  CatalogueTest() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // Another run of the tests may be using the same folder.
    const unsigned tag = std::random_device()();
    path_ = ::testing::TempDir() + "catalogue_" + std::to_string(tag) + "_" + name + ".bin";
  }
  // Removes the package file. A test that never wrote one leaves nothing to remove, and the error
  // is ignored.
  ~CatalogueTest() override { std::remove(path_.c_str()); }

  // Truncates and writes the bytes. ASSERT_TRUE inside this void helper only returns from the
  // helper, not from the test.
  void WriteFile(const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  void WritePackage(const std::vector<Fw>& fws) { WriteFile(PackageOf(fws)); }

  // Makes a new loader on every call, over the fixture's set, resources and operator, with
  // overwrite_ as it stands at that moment. Tests therefore set overwrite_ before the first load.
  FirmwareLoader Loader() {
    return FirmwareLoader(set_, FirmwareSource{path_, &resources_, overwrite_}, op_);
  }
  // Writes the package and reads the whole container into set_ without loading a default firmware.
  void ReadSet(const std::vector<Fw>& fws) {
    WritePackage(fws);
    Loader().ReadFiles();
  }
  // ReadFiles, then the default firmware as the program loads it at start-up.
  void StartUp(const std::vector<Fw>& fws) {
    ReadSet(fws);
    // Block 1 with an empty name, zero size and type 0 is the start-up load. For most sets the
    // tests expect the default type; for an expander set, block 1 itself.
    set_.RequestedBlock = 1;
    Loader().OpenFile("", 0, 0);
  }
  // Loads by type. Type 0 loads by set_.RequestedBlock, as the expander and no-set tests show.
  void Open(uint16_t type) { Loader().OpenFile("", 0, type); }

  // Counts events that equal the given text exactly, not prefixes.
  int Count(std::string_view event) const {
    return int(std::count(op_.events.begin(), op_.events.end(), event));
  }
  // Number of incomplete-set warnings the operator was shown.
  int Warnings() const { return Count("warning: " + std::string(kIncompleteSetMessage)); }

  std::string path_;
  FirmwareSet set_;
  MemoryResources resources_;
  ScriptedOperator op_;
  bool overwrite_ = false;
};

// Whole sets: completeness by family, the manual-choice box and the default firmware.
struct SetCase {
  std::string label;
  std::vector<Fw> fws;
  // Whether exactly one incomplete-set warning is expected; otherwise none.
  bool incomplete;
  bool show_manual_select;
  // Expected in both DeviceTypeCode and HeaderType after start-up.
  uint16_t default_type;
};

class CatalogueSetTest : public CatalogueTest, public ::testing::WithParamInterface<SetCase> {};

// Every block, kept or not, must yield one slot, one list entry and one listing line. Start-up
// must also record a file name and a built catalogue without asking to end.
TEST_P(CatalogueSetTest, ChecksFamiliesAndLoadsTheDefault) {
  const SetCase& c = GetParam();
  StartUp(c.fws);
  EXPECT_EQ(Warnings(), c.incomplete ? 1 : 0);
  EXPECT_EQ(set_.ShowManualSelect, c.show_manual_select);
  EXPECT_EQ(set_.slots.size(), c.fws.size());
  EXPECT_EQ(set_.entries.size(), c.fws.size());
  EXPECT_EQ(set_.SetListing.size(), c.fws.size());
  EXPECT_EQ(set_.DeviceTypeCode, c.default_type);
  EXPECT_EQ(set_.HeaderType, c.default_type);
  EXPECT_FALSE(set_.EndRequested);
  EXPECT_FALSE(set_.FirmwareFileName.empty());
  EXPECT_TRUE(set_.CatalogueBuilt);
}

// Each case's label becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    CatalogueSets, CatalogueSetTest,
    ::testing::Values(
        // A lone panel of a three-member family.
        SetCase{"Panel131Alone", OfTypes({131}), true, false, 131},
        SetCase{"WirelessControllers", OfTypes({157, 158, 256, 257}), false, false, 257},
        // The default is the last loaded type in the priority order, not the last block.
        SetCase{"GsmModulesDefaultByPriority", OfTypes({34, 99}), false, false, 34},
        // Firmwares of no family: the operator may pick one by hand.
        SetCase{"Ungrouped", OfTypes({190, 189}), false, true, 190},
        SetCase{"OneUngrouped", OfTypes({189}), false, false, 189}),
    [](const auto& info) { return info.param.label; });

// A single kind-0 block. Its slot image is the block size minus the 4-byte check value. The entry
// has no identifier, and the listing line is the entry text prefixed " 1: ". The description is
// the name, CRLF and version line, with no chip note.
TEST_F(CatalogueTest, SingleBlockGivesOneSlotOneEntryOneListingLine) {
  ReadSet(OfTypes({131}));
  ASSERT_EQ(set_.slots.size(), 1u);
  EXPECT_EQ(set_.slots[0].type, 131);
  EXPECT_EQ(set_.slots[0].block_size, SmallBlockSize());
  EXPECT_EQ(set_.slots[0].image.size(), SmallBlockSize() - 4);
  ASSERT_EQ(set_.entries.size(), 1u);
  EXPECT_EQ(set_.entries[0].text, NameOf(131) + std::string(kVersionLine) + NoteOf(131));
  EXPECT_EQ(set_.entries[0].identifier, "");
  EXPECT_EQ(set_.SetListing, std::vector<std::string>{" 1: " + NameOf(131) +
                                                      std::string(kVersionLine) + NoteOf(131)});
  EXPECT_EQ(set_.FirmwareDescription, NameOf(131) + "\r\n" + std::string(kVersionLine));
  EXPECT_TRUE(set_.LoadedTypes[131]);
  // LoadedTypes is counted as a bit set: only bit 131 is set.
  EXPECT_EQ(set_.LoadedTypes.count(), 1u);
}

// An incomplete first panel family is cut down to one firmware, chosen by the family's own order
// (which ends 263, 264, 265, 266, unlike the default order).
struct PanelCase {
  std::vector<uint16_t> types;
  uint16_t kept;
};

void PrintTo(const PanelCase& c, std::ostream* os) {
  for (uint16_t t : c.types) *os << t << ' ';
  *os << "keeps " << c.kept;
}

class CataloguePanelFamilyTest : public CatalogueTest,
                                 public ::testing::WithParamInterface<PanelCase> {};

// Even though only one type stays loaded, every block keeps its slot in block order. The caption
// names the kept type.
TEST_P(CataloguePanelFamilyTest, IncompleteFamilyKeepsOnlyItsDefault) {
  const PanelCase& c = GetParam();
  std::vector<Fw> fws;
  for (uint16_t t : c.types) fws.push_back({.type = t});
  ReadSet(fws);
  EXPECT_EQ(Warnings(), 1);
  EXPECT_TRUE(set_.LoadedTypes[c.kept]);
  EXPECT_EQ(set_.LoadedTypes.count(), 1u);
  // The kept firmware was loaded again after the reading.
  EXPECT_EQ(set_.DeviceTypeCode, c.kept);
  EXPECT_EQ(set_.HeaderType, c.kept);
  EXPECT_EQ(SlotTypes(set_), c.types);
  EXPECT_EQ(set_.Caption, NameOf(c.kept) + "\r\n" + std::string(kVersionLine));

  // A later start-up style load of block 1 still yields the kept type.
  set_.RequestedBlock = 1;
  Open(0);
  EXPECT_EQ(set_.DeviceTypeCode, c.kept);
}

// Both orders of 146 and 147 keep 147, so the choice depends on the family's order, not on block
// order.
INSTANTIATE_TEST_SUITE_P(CataloguePanels, CataloguePanelFamilyTest,
                         ::testing::Values(PanelCase{{146, 147}, 147}, PanelCase{{147, 146}, 147},
                                           PanelCase{{266, 263}, 266}, PanelCase{{175, 152}, 175}));

TEST_F(CatalogueTest, UncataloguedHeaderTypeIsDescribedAsUnknown) {
  constexpr uint16_t kType = 106;
  ASSERT_FALSE(CatalogueKnows(kType));
  ReadSet({{.type = kType}});
  EXPECT_TRUE(op_.device_requests.empty());
  EXPECT_EQ(set_.DeviceTypeCode, 0);
  EXPECT_EQ(set_.HeaderType, kType);
  EXPECT_EQ(set_.FirmwareDescription, "???\r\n" + std::string(kVersionLine));
  EXPECT_TRUE(set_.slots.empty());
  ASSERT_EQ(set_.entries.size(), 1u);
  EXPECT_EQ(set_.entries[0].text, "???" + std::string(kVersionLine));
}

TEST_F(CatalogueTest, CompleteFamilyFreezesItsCaptionWithTheVersionLine) {
  StartUp({{.type = 157, .version = "1.00"},
           {.type = 158, .version = "2.00"},
           {.type = 256, .version = "3.00"},
           {.type = 257, .version = "4.00"}});
  // The frozen caption carries " v1.00", the version of the first block (157), while VersionLine
  // shows the loaded default 257 at 4.00.
  const auto& family = FamilyGroupOf(FamilyGroup::kWirelessControllerFamily1);
  EXPECT_EQ(set_.Caption, std::string(family.name) + "\r\n" + " v1.00 2026-01-01");
  EXPECT_EQ(op_.caption, set_.Caption);
  EXPECT_TRUE(set_.CaptionFrozen);
  EXPECT_TRUE(op_.info_shown);
  // The default itself is loaded, only the caption stays.
  EXPECT_EQ(set_.VersionLine, " v4.00 2026-01-01");
}

// Two blocks of type 99 give exactly one doubly-defined error and set the end request on both the
// operator and the set.
TEST_F(CatalogueTest, DoublyDefinedTypeEndsTheApplication) {
  ReadSet(OfTypes({99, 99}));
  EXPECT_EQ(Count("error: " + std::string(kDoublyDefinedMessage)), 1);
  EXPECT_TRUE(op_.end_requested);
  EXPECT_TRUE(set_.EndRequested);
}

// The 21st firmware overflows either the slots (a known type) or the list (a chosen type).
struct OverflowCase {
  std::string label;
  Fw last;
  std::deque<DialogAnswer> answers;
};

class CatalogueOverflowTest : public CatalogueTest,
                              public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(CatalogueOverflowTest, TwentyFirstFirmwareHasNoSpace) {
  // Types 193..207 are 15 firmwares, and 210..214 add 5 more, for 20.
  std::vector<Fw> fws = OfRange(193, 207);  // 15
  for (Fw fw : OfRange(210, 214)) fws.push_back(fw);
  ASSERT_EQ(fws.size(), 20u);
  // The twenty-first block decides the case: a known type needs a slot, while a chosen type needs
  // a list entry.
  fws.push_back(GetParam().last);
  op_.device_answers = GetParam().answers;
  ReadSet(fws);

  // At least one error is expected, and every error must be the no-space message.
  const auto errors = op_.EventsStartingWith("error: ");
  ASSERT_FALSE(errors.empty());
  for (const std::string& e : errors) EXPECT_EQ(e, "error: " + std::string(kNoSpaceMessage));
  EXPECT_TRUE(op_.end_requested);
  EXPECT_TRUE(set_.EndRequested);
  std::vector<uint16_t> first_twenty;
  for (size_t i = 0; i < 20; ++i) first_twenty.push_back(fws[i].type);
  // The first twenty blocks keep their slots in block order, and the list stays at twenty entries
  // in both cases.
  EXPECT_EQ(SlotTypes(set_), first_twenty);
  EXPECT_EQ(set_.entries.size(), 20u);
}

// In ChosenType the extra block has a format-2 header without type, and the operator picks 217 for
// it. Choose() is evaluated when the suite is instantiated.
INSTANTIATE_TEST_SUITE_P(
    CatalogueOverflow, CatalogueOverflowTest,
    ::testing::Values(OverflowCase{"KnownType", {.type = 217}, {}},
                      OverflowCase{"ChosenType", {.type = 0, .format = 2}, {Choose(217)}}),
    [](const auto& info) { return info.param.label; });

// Exactly twenty firmwares raise no error. Listing numbers are right-aligned to two places: " 9: "
// but "20: ".
TEST_F(CatalogueTest, TwentyFirmwaresFit) {
  std::vector<Fw> fws = OfRange(193, 207);
  for (Fw fw : OfRange(210, 214)) fws.push_back(fw);
  ReadSet(fws);
  EXPECT_TRUE(op_.EventsStartingWith("error: ").empty());
  EXPECT_EQ(set_.slots.size(), 20u);
  ASSERT_EQ(set_.SetListing.size(), 20u);
  EXPECT_EQ(set_.SetListing[8].substr(0, 4), " 9: ");
  EXPECT_EQ(set_.SetListing[19].substr(0, 4), "20: ");
}

// Types 193..199 and 201..207 give 14 blocks. Start-up shows no warning and no manual choice, and
// loads block 1 (type 193) under the family name.
TEST_F(CatalogueTest, ExpanderSetHasNoDefaultAndLoadsByBlockNumber) {
  std::vector<Fw> fws = OfRange(193, 199);
  for (Fw fw : OfRange(201, 207)) fws.push_back(fw);
  StartUp(fws);
  EXPECT_EQ(Warnings(), 0);
  EXPECT_FALSE(set_.ShowManualSelect);
  EXPECT_EQ(set_.DeviceTypeCode, 193);  // block 1
  EXPECT_EQ(set_.Caption, FamilyGroupOf(FamilyGroup::kExpanderFamily).name);
  EXPECT_TRUE(op_.info_shown);
  EXPECT_TRUE(set_.InfoVisible);

  // Later loads read the container itself: a changed file shows through.
  for (Fw& fw : fws) fw.version = "2.00";
  WritePackage(fws);
  // Block 9 is 202: blocks 1..7 are 193..199, block 8 is 201 and block 9 is 202. The rewritten
  // version 2.00 shows, and RequestedBlock stays 9.
  set_.RequestedBlock = 9;
  Open(0);
  EXPECT_EQ(set_.DeviceTypeCode, 202);
  EXPECT_EQ(set_.VersionLine, " v2.00 2026-01-01");
  EXPECT_EQ(set_.RequestedBlock, 9);
  EXPECT_EQ(set_.Caption, FamilyGroupOf(FamilyGroup::kExpanderFamily).name);

  // Past the last block: the load reports the end and leaves the firmware alone.
  set_.RequestedBlock = 15;
  // Block 15 is past the 14 blocks, so RequestedBlock drops to 0 and type 202 stays loaded.
  Open(0);
  EXPECT_EQ(set_.RequestedBlock, 0);
  EXPECT_EQ(set_.DeviceTypeCode, 202);
}

// The list is sorted by text whatever the block order, and identifiers travel with their text.
class CatalogueListOrderTest : public CatalogueTest,
                               public ::testing::WithParamInterface<std::vector<int>> {};

// Blocks of kinds 0, 1 and 2 in permuted orders. Whatever the order, the entries come out as 159,
// 189, 190, 157 by text, each with its own identifier or none.
TEST_P(CatalogueListOrderTest, EntriesAreSortedWithTheirIdentifiers) {
  const std::vector<Fw> all = {
      {.type = 157},
      {.type = 190, .kind = 2, .identifier = "CD34"},
      {.type = 189, .kind = 1, .identifier = "AB12"},
      {.type = 159},
  };
  std::vector<Fw> fws;
  // Each parameter is a permutation of indices into all.
  for (int i : GetParam()) fws.push_back(all[size_t(i)]);
  ReadSet(fws);

  const std::string v(kVersionLine);
  using Entry = std::pair<std::string, std::string>;
  std::vector<Entry> entries;
  for (const FirmwareListEntry& e : set_.entries) entries.emplace_back(e.text, e.identifier);
  EXPECT_EQ(entries, (std::vector<Entry>{{NameOf(159) + v + NoteOf(159), ""},
                                         {NameOf(189) + v + NoteOf(189), "AB12"},
                                         {NameOf(190) + v + NoteOf(190), "CD34"},
                                         {NameOf(157) + v + NoteOf(157), ""}}));
  // The listing keeps the block order.
  ASSERT_EQ(set_.SetListing.size(), fws.size());
  // Listing lines number the blocks from 1 in block order. All numbers here are single digits, so
  // each is padded with one space.
  for (size_t i = 0; i < fws.size(); ++i) {
    EXPECT_EQ(set_.SetListing[i],
              " " + std::to_string(i + 1) + ": " + NameOf(fws[i].type) + v + NoteOf(fws[i].type));
  }
}

// Forward, reverse and mixed block orders.
INSTANTIATE_TEST_SUITE_P(CatalogueBlockOrders, CatalogueListOrderTest,
                         ::testing::Values(std::vector<int>{0, 1, 2, 3},
                                           std::vector<int>{3, 2, 1, 0},
                                           std::vector<int>{2, 0, 3, 1}));

// Descriptions naming both modem chips drop the newer one for firmware older than 1.13 of
// 2012-03-01.
struct ModemCase {
  std::string version;
  std::string date;
  bool keeps_newer_modem;
};

void PrintTo(const ModemCase& c, std::ostream* os) { *os << c.version << ' ' << c.date; }

class CatalogueModemTest : public CatalogueTest, public ::testing::WithParamInterface<ModemCase> {};

// The catalogue name of 99 must contain "SIM300/SIM900". When the firmware is too old, the
// expected text removes the seven characters "/SIM900", e.g. "A SIM300/SIM900 B" becomes "A SIM300
// B", in both the description and the entry.
TEST_P(CatalogueModemTest, DescriptionNamesTheModemsTheFirmwareSupports) {
  const ModemCase& c = GetParam();
  ReadSet({{.type = 99, .version = c.version, .date = c.date}});
  const std::string name = NameOf(99);
  ASSERT_NE(name.find("SIM300/SIM900"), std::string::npos);
  const std::string expected_name = c.keeps_newer_modem ? name
                                                        : name.substr(0, name.find("/SIM900")) +
                                                              name.substr(name.find("/SIM900") + 7);
  const std::string version_line = " v" + c.version + " " + c.date;
  EXPECT_EQ(set_.FirmwareDescription, expected_name + "\r\n" + version_line);
  ASSERT_EQ(set_.entries.size(), 1u);
  EXPECT_EQ(set_.entries[0].text, expected_name + version_line + NoteOf(99));
}

INSTANTIATE_TEST_SUITE_P(CatalogueVersions, CatalogueModemTest,
                         ::testing::Values(ModemCase{"1.13", "2012-03-01", true},
                                           ModemCase{"1.12", "2011-12-01", false},
                                           ModemCase{"1.13", "2012-02-29", false},
                                           ModemCase{"1.14", "2011-01-01", true}));

// A corrupt block ends the reading: the blocks before it form the set.
class CatalogueCorruptBlockTest : public CatalogueTest,
                                  public ::testing::WithParamInterface<uint32_t> {};

// Corrupts block 2 of three by flipping bit 0x20 of one byte. Only block 1 (189) stays,
// RequestedBlock is reset and the caption shows the read error. Neither later type counts as
// loaded.
TEST_P(CatalogueCorruptBlockTest, ReadingStopsBeforeTheCorruptBlock) {
  std::vector<uint8_t> package = PackageOf(OfTypes({189, 190, 159}));
  // Blocks are numbered from 1. LocateBlock scans from the container start and skips each earlier
  // block's size.
  std::optional<BlockLocation> block = LocateBlock(package, 2);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->block_size, SmallBlockSize());
  package[block->image_offset + GetParam()] ^= 0x20;
  WriteFile(package);
  Loader().ReadFiles();

  EXPECT_EQ(SlotTypes(set_), std::vector<uint16_t>{189});
  EXPECT_EQ(set_.entries.size(), 1u);
  EXPECT_EQ(set_.SetListing.size(), 1u);
  EXPECT_EQ(set_.RequestedBlock, 0);
  EXPECT_EQ(set_.Caption, kFileReadError);
  EXPECT_EQ(op_.caption, kFileReadError);
  EXPECT_FALSE(set_.LoadedTypes[190]);
  EXPECT_FALSE(set_.LoadedTypes[159]);
}

// Offset 100 lies inside the image. SmallBlockSize() - 4 + 1 is the second byte of the 4-byte
// check value stored right after the image.
INSTANTIATE_TEST_SUITE_P(CatalogueFlippedByte, CatalogueCorruptBlockTest,
                         ::testing::Values(100u,                     // in the scrambled image
                                           SmallBlockSize() - 4 + 1  // in the check value
                                           ));

// Only kind 0 needs its N in a size class.
class CatalogueBlockKindTest : public CatalogueTest, public ::testing::WithParamInterface<int> {};

// A kind-1 block of a 5000-byte image has block size 5004, and no size class covers that. Stamping
// the kind-0 marker over the same block makes the read fail with nothing read, while kind 1 is
// read with its own size and identifier.
TEST_P(CatalogueBlockKindTest, SizeClassIsRequiredForKindZeroOnly) {
  const uint8_t kind = uint8_t(GetParam());
  constexpr uint32_t kImageSize = 5000;
  // Precondition: 5004 must match no size class, or the kind-0 case would load.
  ASSERT_FALSE(SizeClassFor(kImageSize + 4));
  std::vector<uint8_t> package =
      PackageOf({{.type = 189, .kind = 1, .identifier = "AB12", .image_size = kImageSize}});
  std::optional<BlockLocation> block = LocateBlock(package, 1);
  ASSERT_TRUE(block);
  if (kind == 0) {  // the same block under the marker of kind 0
    const Marker& marker = BlockMarkers()[0];
    // The marker ends 5 bytes before the image (4 size bytes follow it), so its 16 bytes start at
    // image_offset - 20.
    std::copy(marker.begin(), marker.end(), package.begin() + (block->image_offset - 20));
    ASSERT_EQ(LocateBlock(package, 1)->kind, BlockKind::kSizeClass);
  }
  WriteFile(package);
  Loader().ReadFiles();

  if (kind == 0) {
    EXPECT_EQ(set_.Caption, kFileReadError);
    EXPECT_TRUE(set_.slots.empty());
    EXPECT_TRUE(set_.SetListing.empty());
  } else {
    EXPECT_EQ(SlotTypes(set_), std::vector<uint16_t>{189});
    EXPECT_EQ(set_.slots[0].block_size, kImageSize + 4);
    EXPECT_EQ(set_.slots[0].kind, BlockKind::kHeaderAtEnd);
    ASSERT_EQ(set_.entries.size(), 1u);
    EXPECT_EQ(set_.entries[0].identifier, "AB12");
  }
}

INSTANTIATE_TEST_SUITE_P(CatalogueKinds, CatalogueBlockKindTest, ::testing::Values(0, 1));

// Blocks whose header names no device type: the operator says what they are for.
class CatalogueUnknownTypeTest : public CatalogueTest, public ::testing::WithParamInterface<int> {
 protected:
  // A block with no device type, whose header form is the parameter: format 2, or no header at
  // all.
  Fw Unknown() const { return {.type = 0, .format = GetParam()}; }
  std::string VersionLine() const { return GetParam() == 0 ? " ???" : std::string(kVersionLine); }
};

// The operator is asked once, and the dialog offers each catalogue code exactly once as name plus
// note, in text order.
TEST_P(CatalogueUnknownTypeTest, AsksWithEveryCatalogueCodeSortedByText) {
  ReadSet({Unknown()});
  ASSERT_EQ(op_.device_requests.size(), 1u);
  const DeviceChoiceRequest& request = op_.device_requests[0];
  EXPECT_EQ(request.caption, kChooseDeviceCaption);
  EXPECT_EQ(request.info, kChooseDeviceInfo);

  std::vector<uint16_t> codes;
  for (const ChoiceItem& item : request.items) {
    codes.push_back(item.value);
    EXPECT_EQ(item.text, NameOf(item.value) + NoteOf(item.value)) << item.value;
  }
  std::vector<uint16_t> catalogue;
  // ForEach yields codes in range order, while codes is sorted ascending. They compare equal only
  // if kCatalogueCodes' ranges are ascending and disjoint.
  kCatalogueCodes.ForEach([&](uint16_t code) { catalogue.push_back(code); });
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, catalogue);
  EXPECT_TRUE(
      std::is_sorted(request.items.begin(), request.items.end(),
                     [](const ChoiceItem& a, const ChoiceItem& b) { return a.text < b.text; }));
}

// Cancelling the dialog for the middle block leaves it a listing line but no slot or entry. Only
// that block asks, and the reading goes on to 190 without an end request.
TEST_P(CatalogueUnknownTypeTest, CancelListsTheBlockWithoutSlotOrEntry) {
  op_.device_answers = {DialogAnswer{false, 0}};  // Cancel, whatever is selected
  ReadSet({{.type = 189}, Unknown(), {.type = 190}});
  EXPECT_EQ(op_.EventsStartingWith("choose: "),
            std::vector<std::string>{"choose: " + std::string(kChooseDeviceCaption)});
  ASSERT_EQ(set_.SetListing.size(), 3u);
  // The cancelled block's line repeats the description the previous load left.
  EXPECT_EQ(set_.SetListing[1], " 2: " + NameOf(189) + std::string(kVersionLine));
  EXPECT_EQ(SlotTypes(set_), (std::vector<uint16_t>{189, 190}));
  EXPECT_EQ(set_.entries.size(), 2u);
  EXPECT_EQ(set_.LoadedTypes.count(), 2u);
  EXPECT_FALSE(set_.EndRequested);
}

// The chosen code becomes DeviceTypeCode and LastChosenType, while HeaderType stays 0. The block
// gets an entry but no slot and no loaded type.
TEST_P(CatalogueUnknownTypeTest, ChosenTypeGetsAnEntryButNoSlot) {
  constexpr uint16_t kChosen = 36;  // a type with a chip note
  ASSERT_FALSE(NoteOf(kChosen).empty());
  op_.device_answers = {Choose(kChosen)};
  ReadSet({Unknown()});
  EXPECT_EQ(set_.DeviceTypeCode, kChosen);
  EXPECT_EQ(set_.LastChosenType, kChosen);
  EXPECT_EQ(set_.HeaderType, 0);
  EXPECT_TRUE(set_.slots.empty());
  EXPECT_EQ(set_.LoadedTypes.count(), 0u);
  // The entry notes the chosen type's chip; the listing notes the chip of the header's type.
  ASSERT_EQ(set_.entries.size(), 1u);
  EXPECT_EQ(set_.entries[0].text, NameOf(kChosen) + VersionLine() + NoteOf(kChosen));
  EXPECT_EQ(set_.SetListing, std::vector<std::string>{" 1: " + NameOf(kChosen) + VersionLine()});
  EXPECT_FALSE(set_.FirmwareFileName.empty());
}

// Confirming with no selection (-1) reopens the dialog, and the second answer picks 217.
TEST_P(CatalogueUnknownTypeTest, ConfirmingWithNothingSelectedAsksAgain) {
  op_.device_answers = {DialogAnswer{true, -1}, Choose(217)};
  ReadSet({Unknown()});
  EXPECT_EQ(op_.EventsStartingWith("choose: ").size(), 2u);
  EXPECT_EQ(set_.DeviceTypeCode, 217);
  EXPECT_EQ(set_.entries.size(), 1u);
  // A chosen type is never recorded, even one that packages carry.
  EXPECT_TRUE(set_.slots.empty());
  EXPECT_EQ(set_.LoadedTypes.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CatalogueHeaderForms, CatalogueUnknownTypeTest,
                         ::testing::Values(2,   // a valid header of a format without type
                                           0),  // no header at all
                         [](const auto& info) {
                           // Test names become Format2 and NoHeader.
                           return info.param == 0 ? std::string("NoHeader")
                                                  : "Format" + std::to_string(info.param);
                         });

// With overwrite on, the operator is asked once for the whole set, and 159 names every entry. Each
// entry keeps its own block's version line.
TEST_F(CatalogueTest, OverwriteAsksOnceAndLoadsTheLastSlot) {
  overwrite_ = true;
  op_.device_answers = {Choose(159)};
  StartUp({{.type = 190, .version = "1.00"}, {.type = 189, .version = "2.00"}});
  EXPECT_EQ(op_.EventsStartingWith("choose: ").size(), 1u);
  EXPECT_EQ(set_.LastChosenType, 159);
  // Slots keep the header's type; descriptions take the chosen one.
  EXPECT_EQ(SlotTypes(set_), (std::vector<uint16_t>{190, 189}));
  EXPECT_EQ(EntryTexts(set_),
            (std::vector<std::string>{NameOf(159) + std::string(kVersionLine) + NoteOf(159),
                                      NameOf(159) + " v2.00 2026-01-01" + NoteOf(159)}));
  EXPECT_TRUE(set_.Overwrite);

  Open(190);  // every slot matches: the last one is taken
  // The loaded firmware is the second slot's (header 189, v2.00), while the device type stays the
  // chosen 159. No new dialog opens.
  EXPECT_EQ(set_.HeaderType, 189);
  EXPECT_EQ(set_.VersionLine, " v2.00 2026-01-01");
  EXPECT_EQ(set_.DeviceTypeCode, 159);
  EXPECT_EQ(op_.EventsStartingWith("choose: ").size(), 1u);
}

// Loads by type come from the slots read at start-up. After each load the caption equals the
// description.
TEST_F(CatalogueTest, LoadByTypeTakesItsSlot) {
  StartUp({{.type = 190, .version = "1.00"}, {.type = 189, .version = "2.00"}});
  // The slot is loaded, not the container: a changed file does not show through.
  WritePackage({{.type = 190, .version = "3.00"}, {.type = 189, .version = "3.00"}});
  Open(190);
  EXPECT_EQ(set_.DeviceTypeCode, 190);
  EXPECT_EQ(set_.VersionLine, " v1.00 2026-01-01");
  EXPECT_EQ(set_.Caption, set_.FirmwareDescription);
  Open(189);
  EXPECT_EQ(set_.DeviceTypeCode, 189);
  EXPECT_EQ(set_.VersionLine, " v2.00 2026-01-01");
  // The loaded image is byte for byte the second slot's stored image.
  EXPECT_TRUE(std::equal(set_.slots[1].image.begin(), set_.slots[1].image.end(),
                         set_.Image.image().begin(), set_.Image.image().end()));
}

// A type held by no slot fails the load, resets RequestedBlock and clears both type fields.
TEST_F(CatalogueTest, LoadByTypeInNoSlotFails) {
  StartUp(OfTypes({189}));
  // Precondition: start-up left block 1 requested, so the reset to 0 comes from the failed load.
  ASSERT_EQ(set_.RequestedBlock, 1);
  Open(190);
  EXPECT_EQ(set_.Caption, kFileReadError);
  EXPECT_EQ(op_.caption, kFileReadError);
  EXPECT_EQ(set_.RequestedBlock, 0);
  // No run may go on with the type of the firmware loaded before.
  EXPECT_EQ(set_.DeviceTypeCode, 0);
  EXPECT_EQ(set_.HeaderType, 0);
}

// Loads from a named resource: a scrambled image followed by its check value.
enum class ResourceFault { kNone, kWrongCheck, kTooShort, kUnknownName };

class CatalogueResourceTest : public CatalogueTest,
                              public ::testing::WithParamInterface<ResourceFault> {};

// Loads a named resource over a set already read. Every variant clears FirmwareFileName and leaves
// the start-up slot and entry alone. Only the intact resource loads type 190 with memory profile
// 22, and the others end in the read error with RequestedBlock reset.
TEST_P(CatalogueResourceTest, LoadsOnlyAnIntactResource) {
  const ResourceFault fault = GetParam();
  StartUp(OfTypes({189}));
  ASSERT_FALSE(set_.FirmwareFileName.empty());

  const std::vector<uint8_t> image = ImageOf({.type = 190}, 7);
  std::vector<uint8_t> bytes(image.size());
  // Scramble returns the check value. XOR with the bool flips its lowest bit only for kWrongCheck.
  const uint32_t check = Scramble(image, bytes.data()) ^ (fault == ResourceFault::kWrongCheck);
  // Appends the check value little-endian, lowest byte first.
  for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(check >> (8 * i)));
  // Dropping one byte leaves the check value incomplete, so the resource is shorter than block
  // size.
  if (fault == ResourceFault::kTooShort) bytes.resize(bytes.size() - 1);
  resources_.Add("FW1", bytes);

  // The block size passed is SmallBlockSize(), so the expected image is SmallBlockSize() - 4
  // bytes, matching the synthesized kind-0 image.
  Loader().OpenFile(fault == ResourceFault::kUnknownName ? "FW2" : "FW1", SmallBlockSize(), 0);
  EXPECT_TRUE(set_.FirmwareFileName.empty());
  EXPECT_EQ(SlotTypes(set_), std::vector<uint16_t>{189});
  EXPECT_EQ(set_.entries.size(), 1u);
  if (fault == ResourceFault::kNone) {
    EXPECT_EQ(set_.DeviceTypeCode, 190);
    EXPECT_EQ(set_.VersionLine, kVersionLine);
    EXPECT_EQ(set_.memory_profile(), 22);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), set_.Image.image().begin(),
                           set_.Image.image().end()));
    EXPECT_EQ(set_.Caption, set_.FirmwareDescription);
  } else {
    EXPECT_EQ(set_.DeviceTypeCode, 0);
    EXPECT_EQ(set_.Caption, kFileReadError);
    EXPECT_EQ(set_.RequestedBlock, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(CatalogueFaults, CatalogueResourceTest,
                         ::testing::Values(ResourceFault::kNone, ResourceFault::kWrongCheck,
                                           ResourceFault::kTooShort, ResourceFault::kUnknownName));

// A program without a container carries no firmware set.
class CatalogueNoSetTest : public CatalogueTest, public ::testing::WithParamInterface<bool> {};

// With the package file missing or empty, neither the read nor a block-1 load produces slots,
// entries, listing lines, a file name, a device dialog or an end request. RequestedBlock ends at
// 0.
TEST_P(CatalogueNoSetTest, NothingIsLoaded) {
  const bool file_exists = GetParam();
  // Writes a zero-byte file for the EmptyFile case.
  if (file_exists) WriteFile({});
  Loader().ReadFiles();
  set_.RequestedBlock = 1;
  Open(0);
  EXPECT_TRUE(set_.FirmwareFileName.empty());
  EXPECT_TRUE(set_.slots.empty());
  EXPECT_TRUE(set_.entries.empty());
  EXPECT_TRUE(set_.SetListing.empty());
  EXPECT_EQ(set_.RequestedBlock, 0);
  EXPECT_FALSE(set_.ShowManualSelect);
  EXPECT_TRUE(op_.device_requests.empty());
  EXPECT_FALSE(op_.end_requested);
}

INSTANTIATE_TEST_SUITE_P(CatalogueFiles, CatalogueNoSetTest, ::testing::Bool(),
                         [](const auto& info) {
                           // Test names become EmptyFile and MissingFile.
                           return info.param ? std::string("EmptyFile") : "MissingFile";
                         });

}  // namespace
}  // namespace isp
