// The modules of a simulated bus for a test, and the firmwares of the address families; free of
// any test framework, so that the window's tests build their buses from them too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/bus_module.h"
#include "tools/isp-pack/testing/images.h"

namespace isp::sim::testing {

// A firmware of an address family (block kind 0, the small memory of profile 1).
inline std::vector<uint8_t> AddressFamilyImage(uint16_t type, const std::string& version,
                                               uint64_t seed, uint8_t language = 255) {
  return pack::testing::ImageOfProfile(1, seed,
                                       pack::HeaderFields{.format = 5,
                                                          .type = type,
                                                          .version = version,
                                                          .date = "2026-03-01",
                                                          .name = "Bus module",
                                                          .language = language});
}

inline BusModuleSetup Module(uint16_t address, uint16_t type, std::vector<uint8_t> image,
                             int block_kind = 0) {
  BusModuleSetup setup;
  setup.address = address;
  setup.type = type;
  setup.image = std::move(image);
  setup.block_kind = block_kind;
  return setup;
}

}  // namespace isp::sim::testing
