// A procedure phase's whole world for a test: the engine rig (a simulated device behind the
// loopback port "COM7" on a virtual clock), a firmware set with its loader, the automation flags,
// the port options and the run state, tied together in a ProcedureContext.
//
// PutImage() puts an image into the firmware set as a load would (image buffer, block size and
// kind, size class, device type) without a package; phases that only read the loaded image need
// nothing more. Tests of whole runs give the loader a package file instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "firmware/catalogue.h"
#include "firmware/image_layout.h"
#include "firmware/size_classes.h"
#include "procedure/procedure_context.h"
#include "sim/testing/engine_rig.h"

namespace isp::sim::testing {

template <class Device>
struct ProcedureRig : EngineRig<Device> {
  using Rig = EngineRig<Device>;

  template <class... Args>
  explicit ProcedureRig(uint16_t code, Args&&... device_args)
      : Rig(code, std::forward<Args>(device_args)...),
        loader(set, {}, Rig::op),
        pctx{Rig::ctx, set, loader, automation, port_options, proc, {}} {
    set.DeviceTypeCode = code;
  }

  // The firmware set holds `image` of device type `type` as the loaded firmware; the block size
  // is the image length + 4 and selects the size class and memory profile.
  void PutImage(std::span<const uint8_t> image, uint16_t type,
                BlockKind block_kind = BlockKind::kSizeClass) {
    std::span<uint8_t> to = set.Image.BeginLoad(image.size());
    std::copy(image.begin(), image.end(), to.begin());
    set.BlockSize = uint32_t(image.size() + 4);
    set.BlockKind = block_kind;
    set.SizeClass =
        block_kind == BlockKind::kSizeClass ? SizeClassFor(set.BlockSize) : std::nullopt;
    set.DeviceTypeCode = type;
    set.HeaderType = type;
    set.Version = DecodeImageHeader(block_kind, set.SizeClass, set.BlockSize, set.Image.all())
                      .header.version;
    set.FirmwareFileName = "package";
    Rig::state.DeviceTypeCode = type;
    Rig::run.MemoryProfile = set.memory_profile();
  }

  // Reads the package at `path` as the program reads its own file, and loads its default firmware.
  void ReadPackage(const std::string& path) {
    loader.set_source({path, nullptr, false});
    loader.ReadFiles();
    set.RequestedBlock = 1;
    loader.OpenFile("", 0, 0);
  }

  FirmwareSet set;
  FirmwareLoader loader;
  Automation automation;
  PortOptions port_options;
  ProcedureState proc;
  ProcedureContext pctx;
};

}  // namespace isp::sim::testing
