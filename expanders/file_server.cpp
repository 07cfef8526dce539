/*
 * Serves files from one folder to the modules over the link. Each request carries a file name, an
 * offset and a count; the answer echoes the offset, gives the file's size, and adds the bytes when
 * the range fits inside the file. FileServer keeps files in a fixed set of slots looked up by
 * name, loading a file into a free slot the first time it is asked for. A request for a different
 * name than the previous one opens a new report line with the file's header version and its size
 * or error. Start must run before Handle, since it empties the slots and sets the size column
 * width. FileServerRun collects requests, hands them to Handle and sends the answers until
 * AbortFlag is set.
 */
#include "expanders/file_server.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "firmware/version_header.h"
#include "base/status_display.h"

namespace isp {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kRequestCode = 0xFD;
constexpr size_t kNameOffset = 9;
constexpr size_t kNameLength = 32;
constexpr size_t kHeaderAt = 64;
constexpr size_t kSmallestWithHeader = 384;
constexpr size_t kReportNameWidth = 35;
constexpr uint32_t kShownAfterBytes = 257;
constexpr uint32_t kRequestIdleMs = 10'000;
constexpr size_t kMostCollected = 255;
constexpr std::string_view kTitle = "File server for updating KORVEX 2 expanders";
constexpr std::string_view kNoSpace = "no space in buffer";
constexpr std::string_view kNotFound = "not found";

// Reads four bytes, most significant first. Handle has already checked the request length, so
// offset 1 and offset 5 both stay inside the request.
uint32_t BigEndian(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

// Lower-cases the extension first, so ".GCD" and ".Gcd" both count.
bool IsGcd(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension == ".gcd";
}

// The header's version text as a line shows it: control characters as '?', no trailing blanks.
std::string ShownVersion(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Replaces control bytes below 0x20 with '?' so the report line stays one printable line.
    if (uint8_t(c) < 0x20) c = '?';
  }
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

// Pads on the left with blanks only; a number wider than `width` is kept whole.
std::string RightAligned(uint64_t value, int width) {
  std::string text = std::to_string(value);
  if (int(text.size()) < width) text.insert(0, size_t(width) - text.size(), ' ');
  return text;
}

}  // namespace

// A path that is not a regular file, a size that cannot be read, or a short read all leave the
// default result, which is treated as missing. The size is compared with the limit before any byte
// is read.
FileRead FolderFiles::Read(const std::string& name, size_t limit) {
  FileRead read;
  std::error_code error;
  const fs::path path = folder_ / name;
  if (!fs::is_regular_file(path, error)) return read;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return read;
  if (size > limit) {
    read.result = FileRead::Result::kTooLarge;
    return read;
  }
  std::ifstream in(path, std::ios::binary);
  read.bytes.resize(size_t(size));
  if (!in.read(reinterpret_cast<char*>(read.bytes.data()), std::streamsize(size))) {
    read.bytes.clear();
    return read;  // not read completely: missing
  }
  read.result = FileRead::Result::kRead;
  return read;
}

uint64_t FolderFiles::LargestGcd() {
  std::error_code error;
  uint64_t largest = 0;
  // Stops at the first directory error and skips files whose size cannot be read. Without any .gcd
  // file the result is 0.
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    std::error_code file_error;
    if (!it->is_regular_file(file_error) || !IsGcd(it->path())) continue;
    const uintmax_t size = it->file_size(file_error);
    if (!file_error) largest = std::max<uint64_t>(largest, size);
  }
  return largest;
}

// Accepts a single path component only: no separators, not "." or "..", no root name or root
// directory. folder_ / name therefore names an entry directly inside the folder.
bool StaysInFolder(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  const fs::path path{std::string(name)};
  return !path.has_root_name() && !path.has_root_directory() && !path.is_absolute();
}

// Three digits up to 999, one more for each further decade, at most 7. For 2,097,152 the limits
// 999, 9999, 99999 and 999999 are each exceeded, giving 7.
int SizeWidth(uint64_t largest) {
  int width = 3;
  for (uint64_t limit = 999; largest > limit && width < 7; limit = limit * 10 + 9) ++width;
  return width;
}

void FileServer::Start() {
  slots_ = {};
  previous_.clear();
  any_request_ = false;
  status_.ZQclear();
  status_.ZQadd(kTitle);
  // The width is fixed at Start from the .gcd files present then; a larger number shown later is
  // not cut, because RightAligned keeps it whole.
  size_width_ = SizeWidth(files_.LargestGcd());
}

// An empty name marks a free slot and never matches.
FileServer::Slot* FileServer::Find(const std::string& name) {
  for (Slot& slot : slots_) {
    if (!slot.name.empty() && slot.name == name) return &slot;
  }
  return nullptr;
}

FileServer::Slot* FileServer::Load(const std::string& name) {
  // Returns null when all slots are taken. In this code only Start frees them.
  auto free =
      std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.name.empty(); });
  if (free == slots_.end()) return nullptr;
  Slot& slot = *free;
  slot = Slot{};
  slot.name = name;
  // A name that fails StaysInFolder is not read, so it gets the default result and is reported as
  // not found.
  FileRead read = StaysInFolder(name) ? files_.Read(name, kFileCacheLimit) : FileRead{};
  switch (read.result) {
    case FileRead::Result::kTooLarge:
      slot.status = Slot::kTooLarge;
      break;
    case FileRead::Result::kMissing:
      slot.status = Slot::kNotFound;
      break;
    case FileRead::Result::kRead:
      slot.size = uint32_t(read.bytes.size());
      slot.data = std::move(read.bytes);
      break;
  }
  return &slot;
}

void FileServer::ShowNewFile(const Slot& slot) {
  // The version header at offset 64 is decoded only for loaded files of at least 384 bytes, and
  // shown only when the header reports it valid.
  if (slot.status == Slot::kLoaded && slot.size >= kSmallestWithHeader) {
    const DecodedHeader header = DecodeHeader(
        std::span<const uint8_t, kHeaderSize>(slot.data.data() + kHeaderAt, kHeaderSize));
    if (header.version.status() == HeaderStatus::kValid) {
      std::string line = slot.name;
      if (line.size() < kReportNameWidth) line.resize(kReportNameWidth, ' ');
      status_.ZQrep(line + "v" + ShownVersion(header.version.text()));
    }
  }
  switch (slot.status) {
    case Slot::kTooLarge:
      status_.ZQstatus(kNoSpace, 0, 0);
      break;
    case Slot::kNotFound:
      status_.ZQstatus(kNotFound, 0, 0);
      break;
    case Slot::kLoaded:
      status_.ZQstatus(std::to_string(slot.size) + " bytes", 0, 0);
      break;
  }
}

void FileServer::ShowServed(const Slot& slot) {
  // The percentage stays 0 until 257 bytes have gone out. For example, 1024 of 4096 bytes shows
  // 25%.
  const uint64_t percent = slot.served < kShownAfterBytes || slot.size == 0
                               ? 0
                               : uint64_t(slot.served) * 100 / slot.size;
  const std::string text =
      std::to_string(percent) + "% of " + RightAligned(slot.size, size_width_) + " bytes";
  // A 2 MiB file takes thousands of requests: the line changes only when what it shows does, so
  // a log of the status lines holds at most about a hundred of them per file.
  if (text != status_.LastStatus()) status_.ZQstatus(text, 0, 0);
}

std::optional<std::vector<uint8_t>> FileServer::Handle(std::span<const uint8_t> request) {
  // A request of the wrong length or without the 0xFD code gets no answer at all.
  if (request.size() != kFileRequestLength || request[0] != kRequestCode) return std::nullopt;
  const uint32_t offset = BigEndian(request, 1);
  const uint32_t count = BigEndian(request, 5);
  const std::span<const uint8_t> field = request.subspan(kNameOffset, kNameLength);
  const std::string name(field.begin(), std::find(field.begin(), field.end(), uint8_t{0}));

  std::vector<uint8_t> answer = {kRequestCode};
  PutBigEndian(answer, offset);
  bool new_file = false;
  // any_request_ makes the very first request count as a new file, even when its name equals the
  // empty previous_.
  if (!any_request_ || name != previous_) {
    any_request_ = true;
    previous_ = name;
    status_.ZQadd(name);
    new_file = true;
  }
  Slot* slot = name.empty() ? nullptr : Find(name);
  // Asking for a cached file again after another file was asked for restarts its served count.
  if (slot != nullptr && new_file) slot->served = 0;
  if (slot == nullptr && !name.empty()) {
    slot = Load(name);
    if (slot == nullptr) {
      status_.ZQstatus(kNoSpace, 0, 0);
      // The refusal carries zero for both the offset and the size, whatever offset was asked for.
      return std::vector<uint8_t>{kRequestCode, 0, 0, 0, 0, 0, 0, 0, 0};  // the refusal
    }
    if (slot->status != Slot::kLoaded) {
      ShowNewFile(*slot);  // the error, and nothing else of the file
      // Clearing new_file keeps the error of an unreadable file from being shown a second time
      // below.
      new_file = false;
    }
  }
  if (slot == nullptr) {
    // An empty name names no file: answered as a missing one, without taking a slot.
    if (new_file) status_.ZQstatus(kNotFound, 0, 0);
    PutBigEndian(answer, 0);
    return answer;
  }
  if (new_file) ShowNewFile(*slot);

  const uint32_t size = slot->status == Slot::kLoaded ? slot->size : 0;
  PutBigEndian(answer, size);
  // For a file of 1000 bytes, offset 990 with count 10 is served, while count 11 reaches 1001 and
  // gets only the size. The sum is formed in 64 bits so offset + count cannot wrap.
  const bool data = size != 0 && offset < size && count >= 1 && count <= kLargestServedCount &&
                    uint64_t(offset) + count <= size;
  if (data) {
    answer.insert(answer.end(), slot->data.begin() + offset, slot->data.begin() + offset + count);
    // What was served: the bytes that went out.
    slot->served = std::min<uint32_t>(size, slot->served + count);
  }
  // A request with count 0 still gets the size but leaves the progress line as it is.
  if (count != 0 && slot->status == Slot::kLoaded) ShowServed(*slot);
  return answer;
}

void FileServerRun(EngineContext& e, FileSource& files) {
  FileServer server(files, e.status);
  server.Start();
  e.state.RelayFF = false;
  while (!e.state.AbortFlag) {
    // Each round restarts OpTimer at 10,000 before bytes are collected.
    e.state.OpTimer = kRequestIdleMs;
    std::vector<uint8_t> request;
    uint8_t b;
    while (request.size() < kMostCollected && e.link.LinkReadByte(&b)) request.push_back(b);
    if (std::optional<std::vector<uint8_t>> answer = server.Handle(request)) {
      e.link.LinkSendFrame(*answer);
    }
    e.link.LinkIdle();
  }
}

}  // namespace isp
