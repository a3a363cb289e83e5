// The strip smoothing's column stage compiled for AVX2 (see engine/strip_smooth_stages.h).
#include "engine/flatten.h"
#include "engine/strip_smooth_stages.h"

namespace tervix::engine::strip_stages {

TERVIX_FLATTEN __attribute__((target("avx2"))) void column_stage_avx2(const ColumnWork& work,
                                                                      std::uint64_t c0,
                                                                      std::uint64_t c1) {
    column_stage_any<vmath::F8>(work, c0, c1);
}

}  // namespace tervix::engine::strip_stages
