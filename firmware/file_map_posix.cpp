/*
 * Opens and maps a file on POSIX systems: read-only, regular files only, as one private mapping of
 * the whole file. The descriptor is closed before returning, because the mapping alone keeps the
 * pages. An empty file gets no mapping and a null data pointer. handle_ is always left null here.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "firmware/file_map.h"

namespace isp {

std::optional<FileMap> FileMap::Open(const std::string& path, std::string* error) {
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  // Directories, pipes and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = path + ": not a readable regular file";
    ::close(fd);
    return std::nullopt;
  }
  size_t size = size_t(st.st_size);
  // mmap refuses a zero length, so an empty file returns an empty view.
  if (size == 0) {
    ::close(fd);
    return FileMap(nullptr, 0, nullptr);
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved first, because close may overwrite errno.
  int map_errno = errno;
  ::close(fd);  // the mapping keeps the file's pages
  if (p == MAP_FAILED) {
    if (error) *error = path + ": " + std::strerror(map_errno);
    return std::nullopt;
  }
  ::madvise(p, size, MADV_SEQUENTIAL);
  return FileMap(static_cast<const uint8_t*>(p), size, nullptr);
}

void FileMap::Release() {
  // A null data pointer means nothing was mapped, as for an empty file.
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace isp
