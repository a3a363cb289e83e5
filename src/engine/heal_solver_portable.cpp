// The heal solver's conjugate gradients compiled for the portable lane set (see
// engine/heal_solver.h).
#include "engine/flatten.h"
#include "engine/heal_solver.h"

namespace tervix::engine::heal_solver {

TERVIX_FLATTEN void pyramid_solve_portable(const HealProblem& p, std::span<const HealLevel> levels,
                                           std::size_t top_level, CycleWork& work,
                                           SolveVectors& vectors, std::vector<float>& x) {
    pyramid_solve<CellHalves>(p, levels, top_level, work, vectors, x);
}

}  // namespace tervix::engine::heal_solver
