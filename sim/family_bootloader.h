// The serial bootloader as the family device runs it: the CRC-32 panels' identification request
// with the relay FF in front, a scrambled session whose state the device takes from the tool
// (unless the keyed entry gave it one), the speed command, and the keypads' region: the signature
// read DD answers "REG", the 8 mask bytes and AA, and the region update (DE and 8 mask bytes)
// replaces the mask and is answered with 4 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/serial_bootloader.h"

namespace isp::sim {

class FamilyDevice;

class FamilyBootloader : public SerialBootloader {
 public:
  FamilyBootloader(FamilyDevice& owner, BootloaderSetup setup, bool relay_ff);

  // The region mask (8 bytes; empty: the bootloader has no region and DD gets no answer).
  void set_region(std::vector<uint8_t> mask);
  const std::vector<uint8_t>& region() const { return region_; }
  int region_updates() const { return region_updates_; }

 protected:
  ScriptedReply Answer(const ToolFrame& frame, uint32_t now_ms, const LineSettings& line) override;

 private:
  FamilyDevice& owner_;
  std::vector<uint8_t> region_;
  int region_updates_ = 0;
};

}  // namespace isp::sim
