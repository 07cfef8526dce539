// The legacy version table: signatures of old header-less images and the versions they stand for.
#include <algorithm>

#include "firmware/version_header.h"

namespace isp {
namespace {

constexpr LegacyVersionRow kLegacyVersions[] = {
#include "firmware/legacy_versions.inc"
};

}  // namespace

std::span<const LegacyVersionRow> LegacyVersionTable() { return kLegacyVersions; }

bool LookupLegacyVersion(uint16_t signature, uint16_t* packed_version) {
  const auto rows = LegacyVersionTable();
  const auto it =
      std::lower_bound(rows.begin(), rows.end(), signature,
                       [](const LegacyVersionRow& row, uint16_t s) { return row.signature < s; });
  if (it == rows.end() || it->signature != signature) return false;
  *packed_version = it->packed_version;
  return true;
}

}  // namespace isp
