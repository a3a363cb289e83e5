// The similarity denoise's tile loops compiled for AVX2 (see engine/ops/nlm_tiles.h).
#include "engine/ops/nlm_tiles.h"

namespace tervix::engine::nlm_tiles {

__attribute__((target("avx2"), flatten)) void accumulate_tile_avx2(const TileArrays& a,
                                                                   const TileRun& run) {
    accumulate_tile<vmath::F8>(a, run);
}

}  // namespace tervix::engine::nlm_tiles
