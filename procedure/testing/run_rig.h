// A whole programming run in-process: a package file with the firmware, read as the program
// reads its own file, and a simulated device of the firmware's type behind the loopback port
// "COM7", all on the virtual clock. Stop is pressed after ten virtual minutes, so no run hangs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "procedure/testing/entry_rig.h"
#include "tools/isp-pack/testing/images.h"
#include "tools/isp-pack/testing/package_file.h"
#include "ui/testing/status_text.h"

namespace isp::sim::testing {

using pack::testing::FirmwareImage;

struct RunRig : EntryRig {
  // A device of `setup` holding `flash`; the package carries `images` (kind 0).
  RunRig(FamilySetup setup, const std::vector<std::vector<uint8_t>>& images,
         std::vector<uint8_t> flash, int profile)
      : RunRig(std::move(setup), pack::testing::PackageFile::KindZeroBlocks(images), std::move(flash),
               profile) {}
  // The package carries `blocks` of any kind.
  RunRig(FamilySetup setup, const std::vector<pack::PackageBlock>& blocks,
         std::vector<uint8_t> flash, int profile)
      : EntryRig(WithFlash(std::move(setup), std::move(flash), profile)),
        package_(blocks, "isp-run") {
    if (!package_.ok()) ADD_FAILURE() << package_.error();
    set.LoadedTypes.reset();
    ReadPackage(package_.path());
    port.SelectedPort = "COM7";  // as the command line gives it
    state.DeviceTypeCode = 0;
  }
  static FamilySetup WithFlash(FamilySetup setup, std::vector<uint8_t> flash, int profile) {
    setup.bootloader.profile = profile;
    setup.bootloader.flash = std::move(flash);
    return setup;
  }
  // Whether a line, its status mark included, shows `text`.
  bool Shows(const std::string& text) const { return isp::testing::DisplayShows(status, text); }
  // The last status mark without its padding.
  std::string LastMark() const {
    const std::string& mark = status.LastStatus();
    const size_t first = mark.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : mark.substr(first);
  }

 private:
  pack::testing::PackageFile package_;
};

}  // namespace isp::sim::testing
