/*
 * Keeps one 16 MiB zeroed buffer for the process. BeginLoad zeroes only what an earlier, longer
 * load wrote past the new length, then records that length.
 */
#include "firmware/image_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace isp {

void ImageBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

ImageBuffer::ImageBuffer() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
  if (!bytes_) throw std::bad_alloc();  // start-up only: the program cannot run without it
}

std::span<uint8_t> ImageBuffer::BeginLoad(size_t length) {
  length = std::min(length, kSize);
  // Previous load 1000, new 600: bytes 600 to 999 are zeroed; new 2000: nothing is zeroed.
  if (dirty_end_ > length) std::memset(bytes_.get() + length, 0, dirty_end_ - length);
  dirty_end_ = length;
  image_size_ = length;
  return {bytes_.get(), length};
}

}  // namespace isp
