/*
 * Looks up named data for two ResourceStore kinds: the compiled store finds nothing, and the
 * memory store returns a view into its stored vector.
 */
#include "firmware/resources.h"

namespace isp {

std::optional<std::span<const uint8_t>> CompiledResources::FindData(std::string_view) const {
  return std::nullopt;
}

std::optional<std::span<const uint8_t>> MemoryResources::FindData(std::string_view name) const {
  auto it = data_.find(name);
  if (it == data_.end()) return std::nullopt;
  return std::span<const uint8_t>(it->second);
}

}  // namespace isp
