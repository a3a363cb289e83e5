// The similarity denoise's tile loops compiled for the portable lane set (see
// engine/ops/nlm_tiles.h).
#include "engine/ops/nlm_tiles.h"

namespace tervix::engine::nlm_tiles {

__attribute__((flatten)) void accumulate_tile_portable(const TileArrays& a, const TileRun& run) {
    accumulate_tile<vmath::F4>(a, run);
}

}  // namespace tervix::engine::nlm_tiles
