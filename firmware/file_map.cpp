// The platform-neutral half of FileMap: moving and ending a mapping. Opening and releasing it are
// the platform's (file_map_posix.cpp, file_map_win32.cpp).
#include "firmware/file_map.h"

namespace isp {

FileMap::FileMap(FileMap&& other) noexcept
    : data_(other.data_), size_(other.size_), handle_(other.handle_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.handle_ = nullptr;
}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    handle_ = other.handle_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.handle_ = nullptr;
  }
  return *this;
}

FileMap::~FileMap() { Release(); }

}  // namespace isp
