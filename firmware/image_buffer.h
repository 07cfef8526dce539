// The process-wide buffer that receives the descrambled image being installed (16 MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace isp {

class ImageBuffer {
 public:
  static constexpr size_t kSize = 16u << 20;

  ImageBuffer();

  // Starts a load of `length` bytes (at most kSize) and returns where they go. Everything past
  // `length` reads as zero from now on, whatever an earlier, longer load left there, so that a
  // reader running past the image end never sees bytes of another firmware.
  std::span<uint8_t> BeginLoad(size_t length);

  const uint8_t* data() const { return bytes_.get(); }
  uint8_t* data() { return bytes_.get(); }
  // Bytes [0, kSize).
  std::span<const uint8_t> all() const { return {bytes_.get(), kSize}; }
  // The length given to the last BeginLoad.
  size_t image_size() const { return image_size_; }
  std::span<const uint8_t> image() const { return {bytes_.get(), image_size_}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> bytes_;  // zeroed pages are mapped on first touch
  size_t image_size_ = 0;
  size_t dirty_end_ = 0;  // nothing at or past this offset was ever written
};

}  // namespace isp
