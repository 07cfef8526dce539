// A package file for a test: the images packed (kind 0 unless given as blocks) as `isp-pack build`
// packs them, written to a temporary file that is removed again with this object.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/isp-pack/package_writer.h"

namespace isp::pack::testing {

class PackageFile {
 public:
  // `prefix` names the file's kind ("isp-run"); a counter keeps the files of one process apart.
  PackageFile(const std::vector<std::vector<uint8_t>>& images, const std::string& prefix)
      : PackageFile(KindZeroBlocks(images), prefix) {}
  // Blocks of any kind, in `folder` (which must exist).
  PackageFile(const std::vector<PackageBlock>& blocks, const std::string& prefix,
              const std::filesystem::path& folder = std::filesystem::temp_directory_path()) {
    std::vector<uint8_t> package;
    ok_ = BuildPackage({}, blocks, &package, &error_);
    static int count = 0;
    path_ = (folder / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count)))
                .string();
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), std::streamsize(package.size()));
  }
  ~PackageFile() { std::filesystem::remove(path_); }
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  static std::vector<PackageBlock> KindZeroBlocks(const std::vector<std::vector<uint8_t>>& images) {
    std::vector<PackageBlock> blocks;
    for (const auto& image : images) blocks.push_back({0, image});
    return blocks;
  }

  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace isp::pack::testing
