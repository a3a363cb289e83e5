/*
 * Runs a node, or a plain blur, for one band while the thread's slots hold what that band needs. A
 * carried state is moved into its slot, the band frame is published around the call, and the state
 * is then taken out and returned beside the result for the caller to pass in with the next band.
 * Guards put the slots' previous contents back, also when the call throws.
 */
#include "engine/band_wrappers.h"

namespace tervix::engine {

namespace {

// Lends a running-sum state to the thread; puts the previous slot content back when destroyed.
class RunningSumLoan {
public:
    explicit RunningSumLoan(RunningSumState state)
        : saved_(install_running_sums(std::move(state))) {}
    RunningSumLoan(const RunningSumLoan&) = delete;
    RunningSumLoan& operator=(const RunningSumLoan&) = delete;
    ~RunningSumLoan() { restore_running_sums(std::move(saved_)); }
    // The lent state as the evaluation left it (an empty final one when the slot holds none).
    RunningSumState take() {
        // Taking leaves the slot empty, so it must come before the destructor, which overwrites
        // the slot with the saved content and would drop a state still in it.
        auto s = install_running_sums(std::nullopt);
        if (s) return std::move(*s);
        RunningSumState empty;
        empty.more_bands = false;
        return empty;
    }

private:
    std::optional<RunningSumState> saved_;
};

class BandScratchLoan {
public:
    explicit BandScratchLoan(BandScratchState state)
        : saved_(install_band_scratch(std::move(state))) {}
    BandScratchLoan(const BandScratchLoan&) = delete;
    BandScratchLoan& operator=(const BandScratchLoan&) = delete;
    ~BandScratchLoan() { restore_band_scratch(std::move(saved_)); }
    BandScratchState take() {
        auto s = install_band_scratch(std::nullopt);
        return s ? std::move(*s) : BandScratchState{};
    }

private:
    std::optional<BandScratchState> saved_;
};

OpResult run(BandEvaluation& e) {
    // The inputs are moved out, so an evaluation can be run only once.
    return apply_node_mask(e.node_id, e.node, std::move(e.inputs), e.depth_measured, e.sources,
                           e.extra_ops);
}

}  // namespace

namespace {
// Lends the state (calls reset) and publishes the frame for one evaluation.
template <class Loan, class State>
std::pair<OpResult, State> evaluate_with_loan(const BandFrame& frame, State state,
                                              BandEvaluation& eval) {
    // Calls are matched to slots by their order, so the count starts at 0 in each band. Left at 2,
    // the first running sum of a later band would get slot 2 instead of slot 0, find it fresh and
    // refuse, since its band does not start at row 0.
    state.calls = 0;
    Loan loan(std::move(state));
    OpResult result = [&] {
        BandFrameGuard published(frame);
        return run(eval);
    }();
    // The state is taken while the loan is still alive; the loan's destructor runs after the pair
    // is built.
    return {std::move(result), loan.take()};
}
}  // namespace

std::pair<OpResult, RunningSumState> evaluate_node_in_band(const BandFrame& frame,
                                                           RunningSumState state,
                                                           BandEvaluation eval) {
    return evaluate_with_loan<RunningSumLoan>(frame, std::move(state), eval);
}

// No state is lent here, so running sums or scratch calls inside use whatever the thread's slots
// already hold.
OpResult evaluate_node_with_frame(const BandFrame& frame, BandEvaluation eval) {
    BandFrameGuard published(frame);
    return run(eval);
}

std::pair<OpResult, BandScratchState> evaluate_node_with_scratch(const BandFrame& frame,
                                                                 BandScratchState state,
                                                                 BandEvaluation eval) {
    return evaluate_with_loan<BandScratchLoan>(frame, std::move(state), eval);
}

std::pair<std::vector<float>, RunningSumState> box_blur_sigma_in_band(
    const BandFrame& frame, RunningSumState state, std::vector<float> values, std::uint64_t width,
    std::uint64_t rows, float sigma, BoxBlurSigmaFn blur) {
    state.calls = 0;
    RunningSumLoan loan(std::move(state));
    std::vector<float> out = [&] {
        BandFrameGuard published(frame);
        return blur(std::move(values), width, rows, sigma, kBandBlurTolerance);
    }();
    // A refused running sum shows only in the returned state's first_error, not in the values.
    return {std::move(out), loan.take()};
}

}  // namespace tervix::engine
