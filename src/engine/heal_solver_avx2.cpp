// The heal solver's conjugate gradients compiled for AVX2 (see engine/heal_solver.h).
#include "engine/flatten.h"
#include "engine/heal_solver.h"

namespace tervix::engine::heal_solver {

TERVIX_FLATTEN __attribute__((target("avx2"))) void pyramid_solve_avx2(
    const HealProblem& p, std::span<const HealLevel> levels, std::size_t top_level, CycleWork& work,
    SolveVectors& vectors, std::vector<float>& x) {
    pyramid_solve<CellLanes>(p, levels, top_level, work, vectors, x);
}

}  // namespace tervix::engine::heal_solver
