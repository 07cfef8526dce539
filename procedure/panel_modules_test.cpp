// A panel whose bootloader reports code 166 or 167 has two modules. With a block-kind-2 image
// that describes two devices, a run serves them one after the other from the identification on:
// module m takes device m of the image and is reached through relay m; the restart goes to the
// second module and then to the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "procedure/programming.h"
#include "procedure/testing/memory_rig.h"
#include "procedure/testing/run_rig.h"
#include "tools/isp-pack/header_writer.h"

namespace isp {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FamilySetup;
using sim::testing::RunRig;

constexpr uint16_t kPanel = 166;
constexpr int kDevices = 2;
constexpr int kDataPages = 6;  // of each device
constexpr int kMemoryPages = 16;
constexpr uint8_t kWithHeaderPages = 2;  // the layout byte: each device's header page goes first
constexpr char kNew[] = "2.10";
constexpr char kOld[] = "2.02";
constexpr char kSuccess[] = "firmware successfully updated";

// Two devices, each described by a header page that is written before its data (its data start
// and page count, its identifier, no sector list) with the identification header of its
// firmware in the page's second half. The data follow the two header pages.
Bytes PanelImage(const std::array<const char*, kDevices>& versions, uint32_t seed) {
  std::vector<sim::testing::KindTwoDevice> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.push_back({.start = uint32_t(kDevices + d * kDataPages) * kPageSize,
                       .pages = kDataPages,
                       .sectors = {}});
  }
  Bytes image = sim::testing::KindTwoImage(
      kWithHeaderPages, devices, size_t(kDevices + kDevices * kDataPages) * kPageSize, seed);
  for (int d = 0; d < kDevices; ++d) {
    std::array<uint8_t, 64> header{};
    std::string error;
    EXPECT_TRUE(pack::WriteHeader({.format = 5,
                                   .type = kPanel,
                                   .version = versions[size_t(d)],
                                   .date = "2026-05-01",
                                   .name = "Panel"},
                                  &header, &error))
        << error;
    std::copy(header.begin(), header.end(), image.begin() + std::ptrdiff_t(d * kPageSize + 64));
  }
  return image;
}

// What module `d` holds once device `d` of `image` is written: its header page, then its data.
Bytes ModuleMemory(const Bytes& image, int d) {
  Bytes memory(size_t(kMemoryPages) * kPageSize, 0xFF);
  const size_t page = size_t(d) * kPageSize;
  std::copy_n(image.begin() + std::ptrdiff_t(page), kPageSize, memory.begin());
  const size_t start = size_t(kDevices + d * kDataPages) * kPageSize;
  std::copy_n(image.begin() + std::ptrdiff_t(start), kDataPages * kPageSize,
              memory.begin() + kPageSize);
  return memory;
}

// Every line a run wrote and its mark, however far the display has scrolled since.
struct LineRecorder : StatusListener {
  void OnLine(std::string_view text, bool new_line) override {
    if (new_line || lines.empty()) lines.push_back({});
    lines.back().first = std::string(text);
  }
  void OnMark(std::string_view mark, uint8_t) override {
    if (lines.empty()) return;
    const size_t first = mark.find_first_not_of(' ');
    lines.back().second = first == std::string_view::npos ? "" : std::string(mark.substr(first));
  }
  std::vector<std::pair<std::string, std::string>> lines;  // text, mark
};

struct PanelRun : RunRig {
  // The package holds `file`; the panel's modules hold what `held` puts into them.
  PanelRun(const Bytes& file, const std::array<Bytes, kDevices>& held)
      : RunRig(PanelSetup(held[1]), {{2, file}}, held[0], kNoProfile) {
    automation.AutoMode = true;
    automation.FullAutoMode = true;
    pctx.arguments = {"7", "FULLAUTO"};
    status.add_listener(&recorder);
  }
  ~PanelRun() { status.remove_listener(&recorder); }
  static FamilySetup PanelSetup(Bytes second_module = {}) {
    FamilySetup setup = FamilySetup::ForCode(kPanel);
    setup.bootloader.second_flash = std::move(second_module);
    setup.bootloader.modules = 2;
    setup.bootloader.block_kind = 2;
    setup.bootloader.identity_in_first_page = true;
    return setup;
  }
  int Count(const std::string& text) const {
    return int(std::count_if(recorder.lines.begin(), recorder.lines.end(),
                             [&](const auto& line) { return line.first == text; }));
  }
  // The mark of the last line `text` ("-" when there is none).
  std::string Mark(const std::string& text) const {
    std::string mark = "-";
    for (const auto& [line, its_mark] : recorder.lines) {
      if (line == text) mark = its_mark;
    }
    return mark;
  }
  bool Has(const std::string& text, const std::string& mark) const {
    return std::find(recorder.lines.begin(), recorder.lines.end(), std::pair{text, mark}) !=
           recorder.lines.end();
  }
  bool Succeeded() const { return Has("", kSuccess); }
  std::string Report() const {
    std::string out;
    for (const auto& [line, mark] : recorder.lines) out += line + " [" + mark + "]; ";
    return out;
  }
  // The memory of module `m` now.
  const Bytes& memory(int m) { return device.bootloader().flash(m); }
  // What the run sent the panel's bootloader.
  const sim::SerialBootloader& session() const { return device.last_session(); }

  LineRecorder recorder;
};

TEST(PanelModules, EachModuleTakesItsDeviceOfTheImageThroughItsRelay) {
  const Bytes file = PanelImage({kNew, kNew}, 1);
  const Bytes old = PanelImage({kOld, kOld}, 2);
  PanelRun f(file, {ModuleMemory(old, 0), ModuleMemory(old, 1)});
  IprogramClick(f.pctx);

  EXPECT_EQ(f.proc.ExitCode & 0xFF, 6) << f.Report();
  EXPECT_EQ(f.Count("ISP module version"), 2);
  for (const char* phase : {"Erasing", "Blank checking", "Programming"}) {
    for (const char* position : {" 1/2", " 2/2"}) {
      EXPECT_EQ(f.Mark(std::string(phase) + position), "ok") << phase << position;
    }
  }
  EXPECT_EQ(f.Mark("Restarting"), "ok");
  EXPECT_TRUE(f.Succeeded());
  EXPECT_EQ(f.memory(0), ModuleMemory(file, 0));
  EXPECT_EQ(f.memory(1), ModuleMemory(file, 1));
  EXPECT_EQ(f.session().erases(0).size(), 1u);
  EXPECT_EQ(f.session().erases(1).size(), 1u);
  EXPECT_EQ(f.session().restarts(), (std::vector<int>{1, 0}))
      << "the second module, then the panel";
  EXPECT_EQ(f.session().refused(), 0);
}

// Whichever module is found the same, the other one is still looked at; the run is an update
// when either was written, and the same only when both were.
TEST(PanelModules, AModuleFoundTheSameLeavesTheOtherToBeLookedAt) {
  const Bytes file = PanelImage({kNew, kNew}, 1);
  const Bytes old = PanelImage({kOld, kOld}, 2);
  struct Case {
    const char* name;
    std::array<bool, kDevices> up_to_date;
    int exit_code;
  };
  const Case cases[] = {
      {"the first is up to date", {true, false}, 6},
      {"the second is up to date", {false, true}, 6},
      {"both are up to date", {true, true}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<Bytes, kDevices> held;
    for (int d = 0; d < kDevices; ++d) {
      held[size_t(d)] = ModuleMemory(c.up_to_date[size_t(d)] ? file : old, d);
    }
    PanelRun f(file, held);
    IprogramClick(f.pctx);
    EXPECT_EQ(f.proc.ExitCode & 0xFF, c.exit_code) << f.Report();
    EXPECT_EQ(f.Count("ISP module version"), 2);
    for (int d = 0; d < kDevices; ++d) {
      EXPECT_EQ(f.session().erases(d).size(), c.up_to_date[size_t(d)] ? 0u : 1u) << d;
      EXPECT_EQ(f.memory(d), ModuleMemory(file, d)) << d;
    }
    EXPECT_EQ(f.Succeeded(), c.exit_code == 6);
  }
}

// The operator answers once for the whole panel: a downgrade of the second module asks nothing
// more after the first module's "Continue ?".
TEST(PanelModules, OneAnswerHoldsForBothModules) {
  const Bytes file = PanelImage({kNew, "1.90"}, 1);
  const Bytes held = PanelImage({kOld, kOld}, 2);
  PanelRun f(file, {ModuleMemory(held, 0), ModuleMemory(held, 1)});
  f.automation.AutoMode = false;
  f.automation.FullAutoMode = false;
  f.op.yes_no_answers = {true};
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode & 0xFF, 6) << f.Report();
  EXPECT_EQ(f.op.EventsStartingWith("ask:"), std::vector<std::string>{"ask: Continue ?"});
  EXPECT_EQ(f.memory(1), ModuleMemory(file, 1));
}

// A second module that turns out to be of another type is not written: the panel is then only
// half updated, and the run must not say it succeeded.
TEST(PanelModules, ASecondModuleOfAnotherTypeLeavesTheRunUnsuccessful) {
  const Bytes file = PanelImage({kNew, kNew}, 1);
  const Bytes old = PanelImage({kOld, kOld}, 2);
  PanelRun f(file, {ModuleMemory(old, 0), ModuleMemory(old, 1)});
  sim::Identity other = PanelRun::PanelSetup().bootloader.identity;
  other.type = 168;
  f.device.bootloader().SetRelayedIdentity(other);
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode & 0xFF, 3) << f.Report();
  EXPECT_TRUE(f.Has("", "Versions conflict !!!")) << f.Report();
  EXPECT_FALSE(f.Succeeded());
  EXPECT_EQ(f.memory(0), ModuleMemory(file, 0));
  EXPECT_EQ(f.session().erases(1).size(), 0u);
}

// An image that describes one device serves the panel as one device.
TEST(PanelModules, AnImageOfOneDeviceServesOneModule) {
  Bytes file = PanelImage({kNew, kNew}, 1);
  // The first device's data start right after its own header page: no second header page.
  file[0] = kPageSize;
  file[1] = 0;
  const Bytes old = PanelImage({kOld, kOld}, 2);
  PanelRun f(file, {ModuleMemory(old, 0), ModuleMemory(old, 1)});
  IprogramClick(f.pctx);
  EXPECT_EQ(f.proc.ExitCode & 0xFF, 6) << f.Report();
  EXPECT_EQ(f.Count("ISP module version"), 1);
  EXPECT_EQ(f.Mark("Erasing"), "ok");
  EXPECT_EQ(f.session().erases(1).size(), 0u);
  EXPECT_EQ(f.session().restarts(), std::vector<int>{0});
}

}  // namespace
}  // namespace isp
