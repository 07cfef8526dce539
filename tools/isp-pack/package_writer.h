// Building a package: firmware blocks appended to a copy of the program.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace isp::pack {

struct PackageBlock {
  uint8_t kind = 0;            // a BlockKind's number; CheckBlock refuses any other
  std::vector<uint8_t> image;  // the plain image
};

// Checks that an image can travel as a block of `kind`: kind 0 needs a size class, kinds 1 and
// 2 fit the 16 MiB image buffer. False with `error` otherwise.
bool CheckBlock(const PackageBlock& block, std::string* error);

// The package: `base`, padded with zeros to the container start when shorter, then one scrambled
// block per image, back to back. False with `error` when a block is refused or when `base`
// already holds a block marker where the reader would find it.
bool BuildPackage(std::span<const uint8_t> base, std::span<const PackageBlock> blocks,
                  std::vector<uint8_t>* package, std::string* error);

}  // namespace isp::pack
