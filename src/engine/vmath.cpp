#include "engine/vmath.h"

#include "base/cpu.h"

namespace tervix::engine::vmath {

namespace detail {
PairReads pair_reads{base::cpu_is_amd()};
}  // namespace detail

LaneSet best_lane_set() {
    static const LaneSet best =
        lane_set_available(LaneSet::Avx2) ? LaneSet::Avx2 : LaneSet::Portable;
    return best;
}

LaneSet widest_lane_set() {
    static const LaneSet widest =
        lane_set_available(LaneSet::Avx512) ? LaneSet::Avx512 : best_lane_set();
    return widest;
}

bool lane_set_available(LaneSet set) {
    switch (set) {
        case LaneSet::Avx512:
            return base::cpu_has_avx512_lanes();
        case LaneSet::Avx2:
            return base::cpu_has_avx2();
        default:
            return true;
    }
}

}  // namespace tervix::engine::vmath
