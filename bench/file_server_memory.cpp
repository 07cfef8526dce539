// The file server's memory: 24 files of 2 MiB each asked for once (each read whole into the
// cache), then one more name past the cache. The peak resident size above the program's own
// before the server started, against the cache's bound of 24 x 2 MiB.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expanders/file_server.h"
#include "base/status_display.h"

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<uint8_t> Request(const std::string& name) {
  std::vector<uint8_t> r = {0xFD, 0, 0, 0, 0, 0, 0, 0, 224};
  std::vector<uint8_t> field(32, 0);
  std::copy(name.begin(), name.end(), field.begin());
  r.insert(r.end(), field.begin(), field.end());
  return r;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "isp-file-server-memory";
  fs::create_directories(folder);
  std::vector<char> bytes(isp::kFileCacheLimit, 'x');
  for (int i = 0; i < isp::kFileCacheSlots + 1; ++i) {
    std::ofstream(folder / ("f" + std::to_string(i) + ".gcd"), std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
  }
  bytes.clear();
  bytes.shrink_to_fit();
  isp::FolderFiles files(folder);
  isp::StatusDisplay status;
  isp::FileServer server(files, status);
  server.Start();
  const long before = PeakKiB();
  for (int i = 0; i < isp::kFileCacheSlots + 1; ++i)
    server.Handle(Request("f" + std::to_string(i) + ".gcd"));
  const long after = PeakKiB();
  fs::remove_all(folder);
  const double bound = isp::kFileCacheSlots * double(isp::kFileCacheLimit) / 1024;
  std::printf(
      "peak before %ld KiB, after %ld KiB: the cache took %.0f KiB of its bound %.0f KiB "
      "(ratio %.3f)\n",
      before, after, double(after - before), bound, (after - before) / bound);
  return after - before <= bound * 1.05 ? 0 : 1;
}
