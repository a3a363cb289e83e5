#include "engine/vmath.h"

namespace tervix::engine::vmath {

LaneSet best_lane_set() {
    static const LaneSet best =
        lane_set_available(LaneSet::Avx2) ? LaneSet::Avx2 : LaneSet::Portable;
    return best;
}

bool lane_set_available(LaneSet set) {
    switch (set) {
        case LaneSet::Avx2:
            return __builtin_cpu_supports("avx2");
        default:
            return true;
    }
}

}  // namespace tervix::engine::vmath
