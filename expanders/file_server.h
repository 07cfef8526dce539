// The expander file server: a panel fetches expander firmware files ("*.gcd") from the tool's
// working folder over the serial line. Each read request names a file, an offset and a count; the
// answer carries the file's size and, when the range lies within the file, the bytes. Files are
// read once into a cache of 24 slots of at most 2 MiB each; the status display shows per file its
// name, version, size and how much of it was served.
//
// Request (41 bytes): FD, offset (4, big-endian), count (4, big-endian), name (32, NUL-padded).
// Answer: FD, offset (4, as asked), size (4; 0 when unknown), then `count` bytes of the file when
// the size is not 0, offset < size, 1 <= count <= 224 and offset + count <= size.
// Refusal (the cache is full): FD and eight 00 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/engine_context.h"

namespace isp {

class StatusDisplay;

inline constexpr int kFileCacheSlots = 24;
inline constexpr size_t kFileCacheLimit = 0x200000;  // bytes per file
inline constexpr size_t kFileRequestLength = 41;
inline constexpr uint32_t kLargestServedCount = 224;

struct FileRead {
  enum class Result : uint8_t { kRead, kTooLarge, kMissing };
  Result result = Result::kMissing;
  std::vector<uint8_t> bytes;  // the whole file when read
};

// Where the served files come from.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The file `name` of the folder, read whole when it holds at most `limit` bytes. A file that
  // cannot be opened or read completely is missing.
  virtual FileRead Read(const std::string& name, size_t limit) = 0;
  // The size of the largest "*.gcd" file of the folder (directories are not files); 0 for none.
  virtual uint64_t LargestGcd() = 0;
};

// The files of a folder on disk.
class FolderFiles : public FileSource {
 public:
  explicit FolderFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  FileRead Read(const std::string& name, size_t limit) override;
  uint64_t LargestGcd() override;

 private:
  std::filesystem::path folder_;
};

// A name the panel may ask for: not empty, not absolute, without "/", "\" or a drive, not "." or
// "..". Anything else could leave the working folder and is answered as a missing file.
bool StaysInFolder(std::string_view name);

// The digits a size is shown with: 3 up to 999, then one more per decade, 7 at most.
int SizeWidth(uint64_t largest);

class FileServer {
 public:
  struct Slot {
    enum Status : uint8_t { kLoaded = 0, kTooLarge = 1, kNotFound = 2 };
    std::string name;  // empty: a free slot
    uint32_t size = 0;
    uint32_t served = 0;
    Status status = kLoaded;
    std::vector<uint8_t> data;
  };

  FileServer(FileSource& files, StatusDisplay& status) : files_(files), status_(status) {}

  // Empties the cache and the display, shows the server's title, and takes the size width from
  // the files present now.
  void Start();
  // One payload from the panel: the answer to send, or nothing when it is not a read request.
  std::optional<std::vector<uint8_t>> Handle(std::span<const uint8_t> request);

  const std::array<Slot, kFileCacheSlots>& slots() const { return slots_; }

 private:
  Slot* Find(const std::string& name);
  // A free slot filled from the folder, or nullptr when the cache is full.
  Slot* Load(const std::string& name);
  void ShowNewFile(const Slot& slot);
  void ShowServed(const Slot& slot);

  FileSource& files_;
  StatusDisplay& status_;
  std::array<Slot, kFileCacheSlots> slots_{};
  std::string previous_;
  bool any_request_ = false;
  int size_width_ = 3;
};

// Serves the panel on the link until AbortFlag (Stop): the CRC-32 replies' extra FF is off while
// it runs. The window's layout is the caller's.
void FileServerRun(EngineContext& e, FileSource& files);

}  // namespace isp
