// The program's named "Data" resources: scrambled images carried beside the container.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isp {

class ResourceStore {
 public:
  virtual ~ResourceStore() = default;
  // The bytes of the "Data" resource `name`, or nothing when the program has none of that name.
  virtual std::optional<std::span<const uint8_t>> FindData(std::string_view name) const = 0;
};

// Resources compiled into the program. The release carries none yet.
class CompiledResources : public ResourceStore {
 public:
  std::optional<std::span<const uint8_t>> FindData(std::string_view name) const override;
};

// Resources held in memory, for tests and tools.
class MemoryResources : public ResourceStore {
 public:
  void Add(std::string name, std::vector<uint8_t> bytes) {
    data_[std::move(name)] = std::move(bytes);
  }
  std::optional<std::span<const uint8_t>> FindData(std::string_view name) const override;

 private:
  std::map<std::string, std::vector<uint8_t>, std::less<>> data_;
};

}  // namespace isp
