// A memory-programming attempt's world for a test: the procedure rig around the whole simulated
// serial bootloader, with the images, device setups and status-line readings the tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "firmware/size_classes.h"
#include "procedure/memory_programming.h"
#include "procedure/testing/procedure_rig.h"
#include "sim/serial_bootloader.h"
#include "tools/isp-pack/testing/images.h"

namespace isp::sim::testing {

using Bytes = std::vector<uint8_t>;

// A device that goes through every phase, is sent only the pages that are not blank and is
// verified after programming; its frames are the plain stuffed ones.
inline constexpr uint16_t kDevice = 60;

using pack::testing::ImageOfProfile;

inline Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

// One device of a block-kind-2 image as its header page describes it.
struct KindTwoDevice {
  uint32_t start = 0;  // image offset of its data
  uint32_t pages = 0;
  Bytes sectors;
  std::array<uint8_t, 4> identifier{};  // as the device answers it
};

// A block-kind-2 image of `size` random bytes (from `seed`) whose header pages describe
// `devices` in `layout` (the image's byte 63); each device's identifier is filled in.
inline Bytes KindTwoImage(uint8_t layout, std::vector<KindTwoDevice>& devices, size_t size,
                          uint32_t seed = 131) {
  Bytes image = RandomBytes(size, seed);
  image[63] = layout;
  for (size_t d = 0; d < devices.size(); ++d) {
    const size_t at = d * kPageSize;
    for (int i = 0; i < 4; ++i) {
      image[at + i] = uint8_t(devices[d].start >> 8 * i);
      image[at + 4 + i] = uint8_t(devices[d].pages >> 8 * i);
      devices[d].identifier[size_t(i)] = image[at + 11 - i];
    }
    image[at + 12] = uint8_t(devices[d].sectors.size());
    std::copy(devices[d].sectors.begin(), devices[d].sectors.end(), image.begin() + at + 13);
  }
  return image;
}

inline std::string Version(bool new_generation) { return new_generation ? "5.02" : "1.30"; }

struct MemoryRig : ProcedureRig<SerialBootloader> {
  explicit MemoryRig(BootloaderSetup setup) : ProcedureRig(setup.type, setup) {
    port.RSinit(1, 'N');
    // A frame is timed at the first pump or line event after it reached the device: the
    // exchanges that never wait (a verification) pump nothing.
    pipe.log().set_sink([this](const TrafficEntry&) { TimeNewFrames(); });
    on_pump = [this] {
      TimeNewFrames();
      if (stop_when && stop_when()) {
        stop_when = nullptr;
        stopped_at = clock.NowMs();
        link.Stop();
      }
    };
  }

  // The job for the loaded image, as the procedure builds it after identification.
  MemoryJob Job(bool new_generation, int device_index = 0) {
    proc.IspModuleVersion = new_generation ? "502" : "130";
    return MemoryJobFor(pctx, device_index);
  }

  // The lines of the status display: their phrase (up to the marks) and their mark.
  std::vector<std::string> Phrases() const {
    std::vector<std::string> out;
    for (int i = 1; i <= status.CurrentLine(); ++i) {
      const std::string& text = status.line(i).text;
      out.push_back(text.substr(0, text.find("  ")));
    }
    return out;
  }
  std::string Mark(int line) const {
    const std::string& text = status.line(line).text;
    const size_t end = text.find_last_not_of(' ');
    const size_t start = text.find_last_of(' ', end);
    return text.substr(start + 1, end - start);
  }
  uint8_t MarkAttribute(int line) const {
    const std::string& text = status.line(line).text;
    return status.line(line).attrs[text.find_last_not_of(' ')];
  }

  // The payloads of the frames the device took that start with `code`.
  std::vector<Bytes> FramesStartingWith(uint8_t code) const {
    std::vector<Bytes> out;
    for (const sim::ToolFrame& f : device.frames()) {
      if (!f.payload.empty() && f.payload[0] == code) out.push_back(f.payload);
    }
    return out;
  }
  int FrameIndex(const Bytes& payload) const {
    const auto& frames = device.frames();
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].payload == payload) return int(i);
    }
    return -1;
  }

  void TimeNewFrames() {
    while (frame_times.size() < device.frames().size()) frame_times.push_back(clock.NowMs());
  }

  std::vector<uint32_t> frame_times;  // when each frame had reached the device
  std::function<bool()> stop_when;    // presses Stop once this holds
  uint32_t stopped_at = 0;
};

inline BootloaderSetup DeviceSetup(uint16_t type, int profile, bool new_generation, Bytes flash,
                                   int modules = 1) {
  return {.type = type,
          .profile = profile,
          .identity = {.form = sim::IdentForm::kY, .version = Version(new_generation)},
          .modules = modules,
          .flash = std::move(flash)};
}

inline bool SamePages(const Bytes& flash, const Bytes& image, int first, int end) {
  const size_t from = size_t(first) * kPageSize, to = size_t(end) * kPageSize;
  return flash.size() >= to && image.size() >= to &&
         std::equal(image.begin() + from, image.begin() + to, flash.begin() + from);
}

}  // namespace isp::sim::testing
