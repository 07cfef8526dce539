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
#include "tools/isp-pack/package_writer.h"

namespace isp::sim::testing {

using pack::testing::FirmwareImage;

struct RunRig : EntryRig {
  // A device of `setup` holding `flash`; the package carries `images` (kind 0).
  RunRig(FamilySetup setup, const std::vector<std::vector<uint8_t>>& images,
         std::vector<uint8_t> flash, int profile)
      : EntryRig(WithFlash(std::move(setup), std::move(flash), profile)) {
    std::vector<pack::PackageBlock> blocks;
    for (const auto& image : images) blocks.push_back({0, image});
    std::vector<uint8_t> package;
    std::string error;
    if (!pack::BuildPackage({}, blocks, &package, &error)) ADD_FAILURE() << error;
    path_ = (std::filesystem::temp_directory_path() /
             ("isp-run-" + std::to_string(::getpid()) + "-" + std::to_string(++Counter())))
                .string();
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
    set.LoadedTypes.reset();
    ReadPackage(path_);
    port.SelectedPort = "COM7";  // as the command line gives it
    state.DeviceTypeCode = 0;
  }
  ~RunRig() { std::filesystem::remove(path_); }

  static FamilySetup WithFlash(FamilySetup setup, std::vector<uint8_t> flash, int profile) {
    setup.bootloader.profile = profile;
    setup.bootloader.flash = std::move(flash);
    return setup;
  }
  static int& Counter() {
    static int n = 0;
    return n;
  }
  // Whether a line, its status mark included, shows `text`.
  bool Shows(const std::string& text) const {
    for (int i = 1; i <= status.CurrentLine(); ++i) {
      if (status.line(i).text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The last status mark without its padding.
  std::string LastMark() const {
    const std::string& mark = status.LastStatus();
    const size_t first = mark.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : mark.substr(first);
  }

 private:
  std::string path_;
};

}  // namespace isp::sim::testing
