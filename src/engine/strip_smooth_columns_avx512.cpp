// The strip smoothing's column stage compiled for AVX-512 (see engine/strip_smooth_stages.h). The
// lane headers come after the instruction set is turned on (see engine/lanes_avx512.h); the
// headers before it hold no lane code, so their inline functions are built as everywhere else.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "engine/flatten.h"
#include "engine/lanes_avx512.h"

#ifdef TERVIX_LANE_CODE_DEFINED
#error "a lane header was included before the AVX-512 set was turned on"
#endif

TERVIX_AVX512_LANES_BEGIN

#include "engine/strip_smooth_stages.h"

namespace tervix::engine::strip_stages {

TERVIX_FLATTEN void column_stage_avx512(const ColumnWork& work, std::uint64_t c0,
                                        std::uint64_t c1) {
    column_stage_any<vmath::F16>(work, c0, c1);
}

}  // namespace tervix::engine::strip_stages

TERVIX_AVX512_LANES_END
