// Fuzzes the expander file server's request handler: the input is a run of de-framed payloads
// (each a length byte and that many bytes, as the panel's frames would deliver them) against a
// small folder in memory. Answers must keep to their layout and never carry bytes past a file's
// end, and no request may reach a name outside the folder or grow the cache past its bound.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "expanders/file_server.h"
#include "base/status_display.h"

namespace {

class Folder : public isp::FileSource {
 public:
  Folder() {
    files_["a.gcd"] = std::vector<uint8_t>(700, 0x5A);
    files_["b.gcd"] = std::vector<uint8_t>(3, 0x01);
    files_["big.gcd"] = std::vector<uint8_t>(isp::kFileCacheLimit + 1, 0);
  }
  isp::FileRead Read(const std::string& name, size_t limit) override {
    if (!isp::StaysInFolder(name)) std::abort();  // the server asked outside the folder
    isp::FileRead read;
    auto it = files_.find(name);
    if (it == files_.end()) return read;
    read.result =
        it->second.size() > limit ? isp::FileRead::Result::kTooLarge : isp::FileRead::Result::kRead;
    if (read.result == isp::FileRead::Result::kRead) read.bytes = it->second;
    return read;
  }
  uint64_t LargestGcd() override { return isp::kFileCacheLimit + 1; }

 private:
  std::map<std::string, std::vector<uint8_t>> files_;
};

uint32_t BigEndian(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  isp::StatusDisplay status;
  isp::FileServer server(folder, status);
  server.Start();
  size_t i = 0;
  while (i < size) {
    const size_t length = std::min<size_t>(data[i], size - i - 1);
    std::vector<uint8_t> payload(data + i + 1, data + i + 1 + length);
    i += 1 + length;
    // Most inputs should be requests: a short run of bytes becomes one.
    if (payload.size() >= 9 && payload.size() < isp::kFileRequestLength) {
      payload.resize(isp::kFileRequestLength, 0);
      payload[0] = 0xFD;
    }
    const std::optional<std::vector<uint8_t>> answer = server.Handle(payload);
    if (!answer) continue;
    if (answer->size() < 9 || (*answer)[0] != 0xFD) std::abort();
    const uint32_t offset = BigEndian(*answer, 1);
    const uint32_t file_size = BigEndian(*answer, 5);
    const size_t data_bytes = answer->size() - 9;
    if (data_bytes > isp::kLargestServedCount) std::abort();
    if (data_bytes != 0 && uint64_t(offset) + data_bytes > file_size) std::abort();
  }
  for (const isp::FileServer::Slot& slot : server.slots()) {
    if (slot.data.size() > isp::kFileCacheLimit || slot.served > slot.size) std::abort();
  }
  return 0;
}
