// An expander bus in-process: a package of firmwares read as the program reads its own file, and
// a simulated RS-485 line of modules behind the loopback port "COM7", all on the virtual clock.
// The link counts as chosen (as --bus makes it), and the run is unattended unless a test says
// otherwise: the expander choice takes its pre-checked lines. Stop is pressed after an hour of
// virtual time, so no run hangs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expanders/discovery.h"
#include "procedure/programming.h"
#include "procedure/testing/procedure_rig.h"
#include "sim/bus_line.h"
#include "sim/testing/bus_modules.h"
#include "tools/isp-pack/image_synth.h"
#include "tools/isp-pack/testing/images.h"
#include "tools/isp-pack/testing/package_file.h"
#include "ui/testing/status_text.h"

namespace isp::sim::testing {

// A firmware of a group family: a kHeaderAtEnd block of `blocks` blocks, or a kDeviceLayout
// block whose first words give that many blocks; its identifier names the version.
inline std::vector<uint8_t> GroupFamilyImage(uint16_t type, const std::string& version,
                                             uint64_t seed, uint32_t blocks,
                                             BlockKind kind = BlockKind::kHeaderAtEnd,
                                             uint8_t language = 255) {
  pack::ImageShape shape;
  shape.kind = kind;
  shape.image_size = kind == BlockKind::kHeaderAtEnd ? blocks * 128 + 68 : blocks * 128;
  shape.seed = seed;
  shape.header = pack::HeaderFields{.format = 5,
                                    .type = type,
                                    .version = version,
                                    .date = "2026-03-01",
                                    .name = "Bus module",
                                    .language = language};
  shape.identifier = "I" + version.substr(0, 1) + version.substr(2, 2);
  std::vector<uint8_t> image;
  std::string error;
  if (!pack::SynthesizeImage(shape, &image, &error)) ADD_FAILURE() << error;
  if (kind == BlockKind::kDeviceLayout && image.size() >= 8) {
    // The image's length in its first word, no further blocks in the second.
    for (int i = 0; i < 4; ++i) image[size_t(i)] = uint8_t((blocks * 128) >> (8 * i));
    for (int i = 4; i < 8; ++i) image[size_t(i)] = 0;
  }
  return image;
}

// Every status line of a run, with its mark after two spaces, as written (the display itself
// keeps only the lines that fit).
struct Transcript : StatusListener {
  std::vector<std::string> lines;
  void OnLine(std::string_view text, bool new_line) override {
    if (new_line || lines.empty()) {
      lines.emplace_back(text);
    } else {
      lines.back() = std::string(text);
    }
  }
  void OnMark(std::string_view mark, uint8_t) override {
    if (!lines.empty()) lines.back() += "  " + std::string(mark);
  }
  // The index of the first line that shows `text`, or -1.
  int Find(const std::string& text) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return int(i);
    }
    return -1;
  }
};

struct BusRig : ProcedureRig<BusLine> {
  static constexpr uint32_t kGuardMs = 3'600'000;

  BusRig(const std::vector<pack::PackageBlock>& package, std::vector<BusModuleSetup> modules)
      : ProcedureRig(0, std::move(modules)), package_(package, "isp-bus") {
    if (!package_.ok()) ADD_FAILURE() << package_.error();
    set.LoadedTypes.reset();
    ReadPackage(package_.path());
    port.SelectedPort = "COM7";
    state.DeviceTypeCode = 0;
    automation.BusLink = true;
    automation.AutoMode = true;
    automation.WaitLimitMs = 0;
    StopAfter(kGuardMs);
    status.add_listener(&transcript);
  }
  ~BusRig() { status.remove_listener(&transcript); }

  // The expander services as a bus run of the package's first firmware would use them.
  ExpanderServices Services() {
    TakeLoadedFirmware(pctx);
    return ExpanderServices{ctx,
                            pctx.bus,
                            set,
                            loader,
                            *BusFamilyFor(state.DeviceTypeCode, port_options.CBrs485),
                            port_options.CBslow};
  }
  // Opens the line as the bus run does.
  void OpenLine() { port.RSinit(3, 'N'); }

  Transcript transcript;

  // The whole Program command.
  void Run() { IprogramClick(pctx); }

  bool Shows(const std::string& text) const { return isp::testing::DisplayShows(status, text); }
  int ExitLow() const { return proc.ExitCode & 0xFF; }
  // The texts of the message boxes of `kind` ("error", "information").
  std::vector<std::string> Boxes(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& event : op.EventsStartingWith(kind + ": ")) {
      out.push_back(event.substr(kind.size() + 2));
    }
    return out;
  }

 private:
  pack::testing::PackageFile package_;
};

}  // namespace isp::sim::testing
