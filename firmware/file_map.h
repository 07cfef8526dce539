// A read-only view of a whole file, mapped into memory for the length of one use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace isp {

class FileMap {
 public:
  // Opens and maps `path` (read sharing allowed). Nothing, with `error` set, when the file cannot
  // be opened or mapped. An empty file maps to an empty view.
  static std::optional<FileMap> Open(const std::string& path, std::string* error);

  FileMap(FileMap&& other) noexcept;
  FileMap& operator=(FileMap&& other) noexcept;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap();

  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  FileMap(const uint8_t* data, size_t size, void* handle)
      : data_(data), size_(size), handle_(handle) {}
  void Release();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* handle_ = nullptr;  // platform's mapping handle, if it needs one
};

}  // namespace isp
