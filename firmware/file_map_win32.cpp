/*
 * Opens and maps a file on Windows. Open opens the file with read sharing, accepts only disk
 * files, creates a read-only mapping object and maps a view of the whole file. The Handle guards
 * close the file and mapping handles on every early return. On success only the mapping handle
 * passes to the FileMap, and Release closes it after unmapping the view. ErrorText turns
 * GetLastError codes into the message that follows "path: ".
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "firmware/file_map.h"

namespace isp {

namespace {

// The system's text for an error code, without the trailing line break.
std::string ErrorText(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // When FormatMessageA yields nothing, the decimal code is used: code 1234 gives "error 1234".
  std::string result =
      length != 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
  // A buffer allocated by FORMAT_MESSAGE_ALLOCATE_BUFFER must be freed with LocalFree.
  if (text != nullptr) LocalFree(text);
  // Trailing CR, LF and spaces are trimmed so the text ends the error line cleanly.
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  return result;
}

// Owns one kernel handle.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // CreateFileA fails with INVALID_HANDLE_VALUE and CreateFileMappingA with null, so both count
    // as no handle.
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  // Hands the handle over; the destructor then sees null and does not close it.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::optional<FileMap> FileMap::Open(const std::string& path, std::string* error) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    if (error) *error = path + ": " + ErrorText(GetLastError());
    return std::nullopt;
  }
  LARGE_INTEGER size{};
  // FILE_TYPE_DISK rules out pipes and character devices.
  if (!GetFileSizeEx(file.get(), &size) || GetFileType(file.get()) != FILE_TYPE_DISK) {
    if (error) *error = path + ": not a readable regular file";
    return std::nullopt;
  }
  // A mapping of an empty file cannot be created, so an empty view is returned and the guard
  // closes the file.
  if (size.QuadPart == 0) return FileMap(nullptr, 0, nullptr);  // nothing to map
  Handle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) {
    if (error) *error = path + ": " + ErrorText(GetLastError());
    return std::nullopt;
  }
  // A length of zero maps from offset 0 to the end of the file.
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    if (error) *error = path + ": " + ErrorText(GetLastError());
    return std::nullopt;
  }
  // The view keeps the file open; the mapping handle is kept until the view is unmapped.
  return FileMap(static_cast<const uint8_t*>(view), size_t(size.QuadPart), mapping.release());
}

void FileMap::Release() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  // Closed only after the view is unmapped.
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  data_ = nullptr;
  size_ = 0;
  handle_ = nullptr;
}

}  // namespace isp
