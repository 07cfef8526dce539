// The group engine: updates every ticked module of the expander choice, type by type, with
// broadcasts. Each group is prepared module by module, erased and written all at once, each
// module asked which blocks it still misses (exactly those are broadcast again), restarted, and
// verified by its firmware identifier. Statuses go into the expander table: 6 once a module has
// every block, 4 when it failed (its verification, or it never answered which blocks it misses).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "expanders/expander_services.h"
#include "firmware/block_kind.h"

namespace isp {

// Unanswered missing-block queries after which a module counts as failed and the others go on.
inline constexpr int kQueryTriesPerModule = 10;
// A module may ask for its image this many times over (and a little more) before it counts as
// failed: one that never keeps a block would otherwise be asked and sent to without end.
inline constexpr uint32_t kBroadcastRoundsPerModule = 4;
inline constexpr uint32_t kBroadcastSlackBlocks = 64;

// The number of 128-byte blocks of an image of block kind 1 (by its block size N) or 2 (by its
// first two words); 0 for other kinds.
uint32_t GroupBlockCount(BlockKind block_kind, uint32_t block_size, std::span<const uint8_t> image);

// Runs the groups of the ticked lines of x.bus.choice. Returns when all are done or AbortFlag is
// set; what was written into the table stays.
void GroupUpdate(ExpanderServices& x);

}  // namespace isp
