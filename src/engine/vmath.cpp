#include "engine/vmath.h"

#include "base/cpu.h"

namespace tervix::engine::vmath {

namespace detail {
PairReads pair_reads;
}  // namespace detail

namespace {

// The pair-read choice is made on the first question about the AVX2 or AVX-512 lanes, before any
// caller can choose their loops (a processor question costs microseconds under a hypervisor, too
// much for the start of every process).
void choose_pair_reads() {
    static const bool chosen = [] {
        detail::pair_reads.by_loads = base::cpu_is_amd();
        return true;
    }();
    (void)chosen;
}

}  // namespace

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
            choose_pair_reads();
            return base::cpu_has_avx512_lanes();
        case LaneSet::Avx2:
            choose_pair_reads();
            return base::cpu_has_avx2();
        default:
            return true;
    }
}

}  // namespace tervix::engine::vmath
